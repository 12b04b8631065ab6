// The line's page and its sign-in, built into the program from the files of web/page/ (embedded
// at build time: no file beside the program, nothing fetched from elsewhere). Every text from the
// record reaches the page through textContent, never as markup.
#pragma once

#include <string>

namespace quellmark::web {

// The page; with the sign-out form when its viewer signed in to see it.
std::string LinePage(bool signed_in);
// The sign-in page, saying `message` (one of the server's own fixed texts, made safe as text).
std::string SignInPage(const std::string& message);

// The Content-Security-Policy of an answer: for a page (`html`), its own scripts and style sheets
// run, by their hashes, and nothing else (no other script, no other site, no frame around it);
// for anything else, nothing at all.
std::string ContentSecurityPolicy(const std::string* html);

}  // namespace quellmark::web

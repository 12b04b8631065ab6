// Answers written piece by piece (the CSV export): read from the record as they are sent, so that
// memory stays flat for a million rows; an export whose reader goes away stops reading at once,
// and one whose rows could not be read to the end says so in its last line.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "web/LineView.h"

namespace httplib {
struct Response;
}

namespace quellmark::web {

// Puts the page `html` into `response`, with its Content-Security-Policy (its own scripts and
// style sheets by their hashes).
void PutPage(httplib::Response& response, const std::string& html);

// Puts `answer` into `response`: its body (a page with its policy), or its stream. `hold` is what the request holds of its
// address's share (AccessGate::Enter), kept until the stream's last byte.
void PutAnswer(httplib::Response& response, const Response& answer,
               const std::shared_ptr<void>& hold, std::ostream& log);

}  // namespace quellmark::web

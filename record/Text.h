// Small texts of the record that every front end shares: one line of a free text (a status, an
// error) for a table cell or a summary, and the random part of a job's or a block's identity.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellmark {

// `text` on one line: line ends and tabs become spaces.
std::string OneLine(std::string_view text);

// `words` random 32-bit words from the system's source of randomness, as 8 hex digits each.
std::string RandomHex(std::size_t words);

}  // namespace quellmark

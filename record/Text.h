// Small texts of the record that every front end shares: one line of a free text (a status, an
// error) for a table cell or a summary, and the random part of a job's or a block's identity.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellmark {

// `text` on one line: line ends and tabs become spaces.
std::string OneLine(std::string_view text);
// `text` as a terminal may show it: on one line, and every other control character (an escape
// that would recolour the terminal or move its cursor, a C1 control in UTF-8, DEL) written as
// \xNN (\u00NN for a C1 control), so that a name from the record shows as what it holds.
std::string ShownText(std::string_view text);

// `words` random 32-bit words from the system's source of randomness, as 8 hex digits each.
std::string RandomHex(std::size_t words);

}  // namespace quellmark

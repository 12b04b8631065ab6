/*
 * Flattens free text to one line and makes random hexadecimal text, with no state kept between
 * calls.
 */
#include "record/Text.h"

#include <cstdio>
#include <random>

namespace quellmark {

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Replaced one for one, so the length stays and "\r\n" becomes two spaces.
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

std::string RandomHex(std::size_t words) {
  std::random_device device;
  std::string text;
  text.reserve(words * 8);
  for (std::size_t i = 0; i < words; ++i) {
    // Eight zero-padded digits and the terminator.
    char word[9];
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(device()));
    text += word;
  }
  return text;
}

}  // namespace quellmark

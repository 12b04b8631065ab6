/*
 * Makes free text fit for one line or for a terminal, and produces random hex text.
 */
#include "record/Text.h"

#include <cstdio>
#include <random>

namespace quellmark {

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

std::string ShownText(std::string_view text) {
  const std::string line = OneLine(text);
  std::string out;
  out.reserve(line.size());
  char escaped[8];
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    // At the last byte next is 0, which is outside the C1 range, so a final 0xc2 is copied as it
    // is.
    const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f) {
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
      out += escaped;
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string RandomHex(std::size_t words) {
  std::random_device device;
  std::string text;
  text.reserve(words * 8);
  for (std::size_t i = 0; i < words; ++i) {
    char word[9];
    // Zero padding keeps the length fixed: two words always give 16 characters.
    std::snprintf(word, sizeof word, "%08x", static_cast<unsigned>(device()));
    text += word;
  }
  return text;
}

}  // namespace quellmark

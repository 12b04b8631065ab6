// Numbers written as text and read back, the same under every locale: a point before the
// decimals, never a comma (the window's toolkit sets the user's locale for the whole process).
#pragma once

#include <charconv>
#include <string>
#include <string_view>

namespace quellmark {

// `value` with `decimals` digits after the point.
inline std::string RealText(double value, int decimals) {
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("0");
}

// A number with an optional point and decimals; 0 when the text holds none.
inline double ParseReal(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() ? value : 0;
}

}  // namespace quellmark

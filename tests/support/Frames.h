#pragma once

#include <string>
#include <vector>

#include "protocol/CommandFrame.h"

namespace quellmark::test {

// The 21 bytes of a command frame, as text: what the simulated board records.
inline std::string Frame(int command, int p1, int p2) {
  const auto bytes =
      CommandFrame::Encode(static_cast<std::uint8_t>(command), static_cast<std::uint16_t>(p1),
                           static_cast<std::uint16_t>(p2));
  return {bytes.begin(), bytes.end()};
}

// The identifiers among recorded frames (command 89: high byte, low byte), in order.
inline std::vector<int> IdentifiersIn(const std::vector<std::string>& frames) {
  std::vector<int> ids;
  for (const auto& frame : frames) {
    if (frame.rfind("*ZKT,89,", 0) == 0) {
      ids.push_back(std::stoi(frame.substr(8, 4)) * 256 + std::stoi(frame.substr(13, 4)));
    }
  }
  return ids;
}

}  // namespace quellmark::test

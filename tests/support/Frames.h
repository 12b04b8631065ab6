#pragma once

#include <string>

#include "protocol/CommandFrame.h"

namespace quellmark::test {

// The 21 bytes of a command frame, as text: what the simulated board records.
inline std::string Frame(int command, int p1, int p2) {
  const auto bytes =
      CommandFrame::Encode(static_cast<std::uint8_t>(command), static_cast<std::uint16_t>(p1),
                           static_cast<std::uint16_t>(p2));
  return {bytes.begin(), bytes.end()};
}

}  // namespace quellmark::test

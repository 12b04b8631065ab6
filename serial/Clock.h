// Time as the protocols see it: a 32-bit millisecond tick that wraps, and plain pauses.
#pragma once

#include <cstdint>

namespace quellmark {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, modulo 2^32.
  virtual std::uint32_t TickCount() = 0;
  virtual void Sleep(std::uint32_t ms) = 0;
};

// The steady clock of the machine.
Clock& SystemClock();

// Milliseconds from `start` to `now` on the wrapping tick.
inline std::uint32_t TicksSince(std::uint32_t start, std::uint32_t now) {
  return now - start;
}

}  // namespace quellmark

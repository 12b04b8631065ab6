/*
 * Supplies the shared clock, built on the steady clock so that setting the system time does not
 * disturb measured intervals.
 */
#include "serial/Clock.h"

#include <chrono>
#include <thread>

namespace quellmark {
namespace {

class SteadyClock final : public Clock {
 public:
  std::uint32_t TickCount() override {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Keeps the low 32 bits, wrapping after about 49.7 days.
    return static_cast<std::uint32_t>(ms.count());
  }
  void Sleep(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

}  // namespace

Clock& SystemClock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace quellmark

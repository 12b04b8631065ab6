#include "serial/StopRequest.h"

#include <chrono>

namespace quellmark {

StopRequest::StopRequest(Clock& clock) : clock_(clock) {}

void StopRequest::Request() {
  {
    std::lock_guard lock(mutex_);
    flag_ = true;
  }
  wake_.notify_all();
}

void StopRequest::Clear() {
  std::lock_guard lock(mutex_);
  flag_ = false;
}

bool StopRequest::Pause(std::uint32_t ms) {
  if (requested()) return false;
  if (&clock_ != &SystemClock()) {
    // A clock of its own (tests, simulations) decides how time passes.
    clock_.Sleep(ms);
    return !requested();
  }
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return flag_.load(); });
}

}  // namespace quellmark

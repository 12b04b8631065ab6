// A request to stop the job worker, and the pauses that give way to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "serial/Clock.h"

namespace quellmark {

class StopRequest {
 public:
  // Pauses take their time from `clock`; on the machine's clock a stop cuts a pause short.
  explicit StopRequest(Clock& clock = SystemClock());

  // Asks the worker to stop; it returns at its next pause or after its current blocking call.
  void Request();
  // Lowers the flag again: the worker stopped the one job it was asked to stop and goes on.
  void Clear();
  bool requested() const { return flag_.load(); }
  // The flag itself, for loops below the job layer that give up when it is raised.
  const std::atomic<bool>& flag() const { return flag_; }

  // Pauses `ms` milliseconds. False, at once, when a stop is requested before or during it.
  bool Pause(std::uint32_t ms);

 private:
  Clock& clock_;
  std::atomic<bool> flag_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace quellmark

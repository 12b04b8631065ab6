/*
 * In a test build, a named point first pauses, then kills the process, if the environment selects
 * it. Each variable is read once, on first use, so later changes to it have no effect.
 */
#include "jobs/production/CrashPoint.h"

#if defined(QUELLMARK_CRASH_POINTS)
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace quellmark {

namespace {

void PausePoint(const char* name) {
  static const std::string target = [] {
    const char* value = std::getenv("QUELLMARK_PAUSE_AT");
    return std::string(value ? value : "");
  }();
  const auto colon = target.find(':');
  if (colon == std::string::npos || target.compare(0, colon, name) != 0 ||
      std::strlen(name) != colon) {
    return;
  }
  static std::atomic<bool> paused{false};
  // The exchange lets one thread through, even when several arrive together.
  if (paused.exchange(true)) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(target.c_str() + colon + 1)));
}

}  // namespace

void CrashPoint(const char* name) {
  PausePoint(name);
  static const std::string target = [] {
    const char* value = std::getenv("QUELLMARK_CRASH_AT");
    return std::string(value ? value : "");
  }();
  if (target.empty()) return;
  const auto at = target.find('@');
  if (target.compare(0, at, name) != 0 || std::strlen(name) != std::min(at, target.size())) return;
  static std::atomic<long> passes{0};
  const long wanted = at == std::string::npos ? 1 : std::atol(target.c_str() + at + 1);
  // Only passes of the chosen name are counted: with name@3, two return and the third kills.
  // SIGKILL cannot be caught, so no destructors or buffer flushes run.
  if (++passes >= wanted) ::raise(SIGKILL);
}

}  // namespace quellmark
#endif

/*
 * Hands out DeviceId under a mutex, and returns an identifier only once the counter past it has
 * been saved.
 */
#include "jobs/IdentifierCounter.h"

namespace quellmark {

std::optional<std::uint16_t> IdentifierCounter::Reserve(std::string& error) {
  std::lock_guard lock(mutex_);
  if (!settings_.counter_locked()) {
    error = settings_.CounterNotLockedText();
    return std::nullopt;
  }
  const std::uint16_t id = settings_.DeviceId;
  settings_.DeviceId = static_cast<std::uint16_t>(id + 1);
  if (settings_.Save() != 0) {
    // Put back so that the next Reserve tries the same identifier again, as this one was not
    // handed out.
    settings_.DeviceId = id;
    error = "no DeviceId reserved: the counter (" + std::to_string(id + 1) +
            ") was not saved: " + settings_.save_error;
    return std::nullopt;
  }
  return id;
}

std::uint16_t IdentifierCounter::next() const {
  std::lock_guard lock(mutex_);
  return settings_.DeviceId;
}

}  // namespace quellmark

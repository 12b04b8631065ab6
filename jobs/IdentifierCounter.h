// The identifier counter of a folder, shared by the jobs of several ports: every identifier is
// taken and the counter advanced and saved in one step, under a lock, before it goes to a board.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "settings/DeviceSettings.h"

namespace quellmark {

// Where the jobs of several ports take their identifiers: each one once, before it can reach a
// board.
class IdentifierSource {
 public:
  virtual ~IdentifierSource() = default;
  // The next identifier, now this job's for good; nothing, with `error` saying why, when none can
  // be had.
  virtual std::optional<std::uint16_t> Reserve(std::string& error) = 0;
};

// No identifier at all, for the reason given: a job that needs one ends with that text.
class NoIdentifiers : public IdentifierSource {
 public:
  explicit NoIdentifiers(std::string why) : why_(std::move(why)) {}
  std::optional<std::uint16_t> Reserve(std::string& error) override {
    error = why_;
    return std::nullopt;
  }

 private:
  std::string why_;
};

// The folder's own counter: DeviceId in the settings file.
class IdentifierCounter : public IdentifierSource {
 public:
  // `settings` hold this folder's counter lock (DeviceSettings::LockCounter) and are used by
  // nothing else while the counter is.
  explicit IdentifierCounter(DeviceSettings& settings) : settings_(settings) {}

  // Takes the next identifier: DeviceId moves on by one and is saved before it is returned.
  // Nothing, with `error` saying why, when the counter is not this process's or cannot be saved
  // (it is then left where it was).
  std::optional<std::uint16_t> Reserve(std::string& error) override;
  // The identifier the next Reserve hands out.
  std::uint16_t next() const;

 private:
  DeviceSettings& settings_;
  mutable std::mutex mutex_;
};

}  // namespace quellmark

// Where jobs take the identifiers they program: the folder's own counter, or a line's (jobs/Line).
// Either way every identifier is entered in the folder's ledger (the production record) before it
// can reach a board, and settled when its job ends.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "record/ProductionRecord.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

class IdentifierSource {
 public:
  virtual ~IdentifierSource() = default;
  // The identifier the next board gets, to show the operator; nothing when it cannot be told.
  virtual std::optional<std::uint16_t> Next() = 0;
  // Takes an identifier for `take`'s job, entered in the ledger as "taken" before it is returned.
  // Nothing, with `error` saying why, when none can be had. `held`, when given, is set when the
  // identifier asked for went to a board before: a repeat when one was returned, else a refusal.
  virtual std::optional<std::uint16_t> Reserve(const IdentifierTake& take, std::string& error,
                                               std::optional<HeldIdentifier>* held = nullptr) = 0;
  // The job `job_uid` ends without having sent `id`: its entry is settled as never sent (the
  // identifier goes back where it came from, or becomes a "not sent" gap on a line).
  virtual void SettleUnsent(const std::string& job_uid, std::uint16_t id,
                            const std::string& station) = 0;
  // True when the operator may choose the identifier (the folder's counter); a line hands out
  // its own.
  virtual bool TakesWanted() const { return false; }
  // The technical details behind the last refusal of Reserve that its error text leaves out (a
  // driver's diagnostic naming a server), for the local event log; empty when there are none.
  virtual std::string TakeDetail() { return {}; }

  // A settling the record did not take (an identifier's "programmed", its return): kept, with
  // `settle` to write it again. While one is kept, no identifier is handed out: it is not taken
  // for settled.
  void KeepUnsettled(std::function<std::string()> settle);
  // Writes what was kept again: empty when all of it went through (or nothing was kept), else
  // why not. Called before every take.
  std::string SettleKept();

 private:
  std::mutex kept_mutex_;
  std::vector<std::function<std::string()>> kept_;
};

// No identifier at all, for the reason given: a job that needs one ends with that text.
class NoIdentifiers : public IdentifierSource {
 public:
  explicit NoIdentifiers(std::string why) : why_(std::move(why)) {}
  std::optional<std::uint16_t> Next() override { return std::nullopt; }
  std::optional<std::uint16_t> Reserve(const IdentifierTake&, std::string& error,
                                       std::optional<HeldIdentifier>*) override {
    error = why_;
    return std::nullopt;
  }
  void SettleUnsent(const std::string&, std::uint16_t, const std::string&) override {}

 private:
  std::string why_;
};

// The folder's own counter: the next identifier stands above every one the folder's ledger holds
// and never below DeviceId in the settings file, which follows it as a hint for the operator.
class IdentifierCounter : public IdentifierSource {
 public:
  // `settings` hold this folder's counter lock (DeviceSettings::LockCounter) and are used by
  // nothing else while the counter is.
  IdentifierCounter(DeviceSettings& settings, const ProductionRecord& record)
      : settings_(settings), record_(record), floor_(settings.values().DeviceId) {}

  std::optional<std::uint16_t> Next() override;
  // The next identifier, or `wanted` (a repeat only when allowed); the settings' DeviceId then
  // moves past it (a settings file that cannot be saved does not stop the job: the ledger holds
  // the identifier).
  std::optional<std::uint16_t> Reserve(const IdentifierTake& take, std::string& error,
                                       std::optional<HeldIdentifier>* held = nullptr) override;
  void SettleUnsent(const std::string& job_uid, std::uint16_t id,
                    const std::string& station) override;
  bool TakesWanted() const override { return true; }

 private:
  DeviceSettings& settings_;
  const ProductionRecord& record_;
  // Where the counter stands: the settings file's DeviceId when the counter was taken up, moved on
  // with every identifier. A DeviceId asked for below it does not move the counter back.
  std::int64_t floor_;
  std::mutex mutex_;
};

// The text that tells where an identifier went before, for the question of a repeat.
std::string HeldText(std::uint16_t id, const HeldIdentifier& held);

}  // namespace quellmark

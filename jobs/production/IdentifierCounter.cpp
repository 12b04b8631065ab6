/*
 * Hands out DeviceIds from the folder's record, counting from the higher of the settings' DeviceId
 * and floor_. Reserve enters the number in the record before it moves floor_ and the settings
 * forward; SettleUnsent moves them back if they still stand just past it. A settling that fails is
 * queued and tried again by SettleKept.
 */
#include "jobs/production/IdentifierCounter.h"

#include <algorithm>

#include "jobs/production/CrashPoint.h"
#include "record/StationName.h"

namespace quellmark {

void IdentifierSource::KeepUnsettled(std::function<std::string()> settle) {
  std::lock_guard lock(kept_mutex_);
  kept_.push_back(std::move(settle));
}

std::string IdentifierSource::SettleKept() {
  std::lock_guard lock(kept_mutex_);
  while (!kept_.empty()) {
    // An entry leaves the queue only once it succeeded. The first failure ends the pass, and it
    // and those behind it wait for the next call.
    if (auto error = kept_.front()(); !error.empty()) return error;
    kept_.erase(kept_.begin());
  }
  return {};
}

// Only a look ahead: nothing is reserved, so a Reserve in between can take this number. A record
// error and an exhausted range both give nullopt.
std::optional<std::uint16_t> IdentifierCounter::Next() {
  std::lock_guard lock(mutex_);
  std::int64_t next = 0;
  if (!record_
           .NextFolderIdentifier(std::max<std::int64_t>(settings_.values().DeviceId, floor_), next)
           .empty() ||
      next > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(next);
}

std::optional<std::uint16_t> IdentifierCounter::Reserve(const IdentifierTake& request,
                                                        std::string& error,
                                                        std::optional<HeldIdentifier>* held) {
  std::lock_guard lock(mutex_);
  if (!settings_.counter_locked()) {
    error = settings_.CounterNotLockedText();
    return std::nullopt;
  }
  IdentifierTake take = request;
  // Replaces whatever floor the request carried.
  take.floor = std::max<std::int64_t>(settings_.values().DeviceId, floor_);
  std::optional<std::uint16_t> id;
  std::optional<HeldIdentifier> before;
  if (error = record_.TakeFolderIdentifier(take, id, before); !error.empty()) {
    error = "no DeviceId reserved: " + error;
    return std::nullopt;
  }
  if (held) *held = before;
  // The wanted number is already held and was not given again; with an id, the earlier holder is
  // only reported through `held`.
  if (before && !id) {
    error = HeldText(*take.wanted, *before);
    return std::nullopt;
  }
  if (!id) {
    error = "no DeviceId left: the record holds 65535, the last one";
    return std::nullopt;
  }
  CrashPoint("id.reserved");
  // The settings file follows the counter, for the operator and for older versions of the tool.
  std::int64_t next = 0;
  // The id is already taken in the record, so a failure here leaves floor_ and the settings behind
  // but still returns it.
  if (record_.NextFolderIdentifier(std::max<std::int64_t>({settings_.values().DeviceId, floor_, *id + 1}),
                                   next)
          .empty()) {
    floor_ = next;
    // After 65535 the next number is 65536, which would be cast to 0; the cap keeps 65535 in the
    // file while floor_ goes past it.
    settings_.SaveDeviceId(static_cast<std::uint16_t>(std::min<std::int64_t>(next, 65535)));
  }
  CrashPoint("id.counter-saved");
  return id;
}

void IdentifierCounter::SettleUnsent(const std::string& job_uid, std::uint16_t id,
                                     const std::string& station) {
  std::lock_guard lock(mutex_);
  if (!record_.SettleUnsent(job_uid, id, station).empty()) {
    // Captures copies, as the arguments may be gone when it runs. The retry settles the record
    // only; floor_ and DeviceId stay where they are.
    KeepUnsettled(
        [this, job_uid, id, station] { return record_.SettleUnsent(job_uid, id, station); });
    return;
  }
  // The next board gets it, as long as no other job took one meanwhile.
  if (floor_ == id + 1) floor_ = id;
  if (settings_.values().DeviceId == static_cast<std::uint16_t>(id + 1)) settings_.SaveDeviceId(id);
}

std::string HeldText(std::uint16_t id, const HeldIdentifier& held) {
  // The operator's local time: "2026-12-16 at 10:14".
  const std::string when = LocalTimeText(held.when, "%Y-%m-%d at %H:%M");
  std::string text = "DeviceId " + std::to_string(id) + " went to a board on " + when;
  if (held.row > 0) text += " (row " + std::to_string(held.row) + ")";
  return text;
}

}  // namespace quellmark

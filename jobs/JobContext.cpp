#include "jobs/JobContext.h"

#include <algorithm>

#include "jobs/Configuration.h"
#include "jobs/IdentifierCounter.h"
#include "jobs/Recording.h"
#include "jobs/Update.h"

namespace quellmark {

std::int32_t Abandon(JobContext& job, std::string reason) {
  job.reason = std::move(reason);
  return kAbandoned;
}

std::int32_t BeginProcedure(JobContext& job) {
  DeviceSettings& s = job.settings;
  job.reason.clear();
  // Another process counts identifiers in this folder: this one neither programs one nor writes
  // the counter back.
  // (With a shared counter, each identifier is reserved from it under its own lock instead.)
  if (s.IdProgrammingEnabled() && !job.ids && !s.counter_locked()) {
    return Abandon(job, s.CounterNotLockedText());
  }
  std::string problem;
  const std::int32_t taken = job.panel.FormToSettings(problem);
  if (job.stop.requested()) return kStopped;
  if (taken == kFormRefused) return Abandon(job, problem);
  // An identifier goes to a board only when the counter that moves past it can be saved; and
  // nothing runs on settings whose file could not be read.
  if (taken != 0 && (s.IdProgrammingEnabled() || !s.load_error.empty())) {
    return Abandon(job, problem);
  }
  return 0;
}

std::int32_t ReserveIdentifier(JobContext& job) {
  if (!job.ids || !job.settings.IdProgrammingEnabled() || job.facts.device_id) return 0;
  std::string error;
  const auto reserved = job.ids->Reserve(error);
  if (!reserved) return Abandon(job, error);
  job.facts.device_id = *reserved;
  return 0;
}

bool AdvanceDeviceId(JobContext& job, bool identifier_sent) {
  DeviceSettings& s = job.settings;
  const std::uint16_t used = s.DeviceId;
  s.DeviceId = static_cast<std::uint16_t>(used + 1);
  const bool saved = s.Save() == 0;
  if (!saved && identifier_sent) {
    job.reason = "DeviceId " + std::to_string(used) + " went to a board, but the next one (" +
                 std::to_string(s.DeviceId) + ") was not saved: " + s.save_error;
    if (!job.stop.requested()) job.panel.Alert(job.reason);
    return false;
  }
  if (!job.stop.requested()) job.panel.SettingsToForm();
  return saved;
}

std::int32_t AbandonIfPortGone(JobContext& job, const std::string& port_name) {
  if (!job.link.port || !job.link.port->lost()) return 0;
  job.link.Close();
  return Abandon(job, "port " + port_name + " is gone");
}

std::vector<std::int32_t> SearchOrder(const std::vector<std::int32_t>& list, std::int32_t first) {
  std::vector<std::int32_t> order(list.rbegin(), list.rend());
  const auto it = std::find(order.begin(), order.end(), first);
  // With 9600, 19200, 38400 and first 9600, the reversed list 38400, 19200, 9600 becomes 9600,
  // 38400, 19200: the others keep their order. A first of 0, not in the list, changes nothing.
  if (it != order.end()) std::rotate(order.begin(), it, it + 1);
  return order;
}

JobProcedures ProceduresFor(JobContext& job, FirmwareUploader& uploader,
                            const ProductionRecord* record) {
  JobProcedures procedures{.update = [&job, &uploader] { return RunUpdate(job, uploader); },
                           .configure = [&job] { return RunConfiguration(job); },
                           .reason = [&job] { return job.reason; }};
  procedures.started = [&job] {
    job.facts = JobFacts{};
    job.facts.started = std::chrono::system_clock::now();
    job.facts.started_steady = std::chrono::steady_clock::now();
    job.record_error.clear();
    if (!job.stop.requested()) job.facts.port = job.panel.GetSelectedPortName();
  };
  if (record) {
    procedures.ended = [&job, &uploader, record](const JobEnd& end) {
      RecordJob(job, uploader, end, *record);
    };
  }
  return procedures;
}

}  // namespace quellmark

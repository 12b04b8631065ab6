#include "jobs/engine/JobContext.h"

#include <algorithm>
#include <utility>

#include "jobs/engine/Configuration.h"
#include "jobs/engine/Ending.h"
#include "jobs/engine/Update.h"
#include "jobs/production/CrashPoint.h"
#include "jobs/production/Folder.h"
#include "jobs/production/IdentifierCounter.h"
#include "jobs/production/Identifiers.h"
#include "jobs/production/OrderBook.h"
#include "record/StationName.h"

namespace quellmark {

bool ProgramsIdentifier(const JobContext& job) {
  return job.settings.IdProgrammingEnabled() &&
         !(job.facts.order && job.facts.order->without_device_ids());
}

std::int32_t Abandon(JobContext& job, std::string reason) {
  job.reason = std::move(reason);
  return kAbandoned;
}

std::int32_t AbandonUnusablePort(JobContext& job, const std::string& port_name,
                                 const std::string& why) {
  // Nothing went out on a port that never opened in this job: no board heard a byte of it.
  if (!job.facts.port_opened) job.refused = true;
  return Abandon(job, CannotOpenText(port_name, why));
}

std::int32_t IdentifierGoingOut(JobContext& job) {
  if (!job.ids || !job.record || !job.facts.device_id) return 0;
  if (auto error = job.record->MarkIdentifier(job.facts.uid, *job.facts.device_id, kLedgerSending);
      !error.empty()) {
    return Abandon(job, "DeviceId " + std::to_string(*job.facts.device_id) +
                            " not sent: it could not be entered in the record: " + error);
  }
  job.facts.device_id_sent = true;
  CrashPoint("id.sending");
  return 0;
}

void IdentifierAcknowledged(JobContext& job) {
  job.facts.device_id_acked = true;
  if (!job.ids || !job.record || !job.facts.device_id) return;
  CrashPoint("id.acked");
  const ProductionRecord* record = job.record;
  const std::string uid = job.facts.uid;
  const std::uint16_t id = *job.facts.device_id;
  if (!record->MarkIdentifier(uid, id, kIdProgrammed).empty()) {
    // Kept and written again before the next take: never taken for settled.
    job.ids->KeepUnsettled(
        [record, uid, id] { return record->MarkIdentifier(uid, id, kIdProgrammed); });
  }
  CrashPoint("id.programmed");
}

void SettleUnsentIdentifier(JobContext& job) {
  if (!job.ids || !job.facts.device_id || job.facts.device_id_sent) return;
  job.ids->SettleUnsent(job.facts.uid, *job.facts.device_id, job.station);
  job.facts.device_id.reset();
}

void NoBoardAnswers(JobContext& job, const std::string& port) {
  job.facts.note = "no board answers on " + (port.empty() ? std::string("the port") : port);
  if (job.progress) job.progress(nullptr);
}

void KeepVersionsRead(JobContext& job) {
  if (!job.facts.hw_version || !job.facts.sw_version) return;
  // The job goes on: its board is not harmed by a file that could not take its versions, but the
  // log says why the form shows the ones before.
  if (job.settings.SaveVersions(*job.facts.hw_version, *job.facts.sw_version) != 0) {
    job.log.Printf("versions %u.%u not kept: %s\r\n", unsigned{*job.facts.hw_version},
                   unsigned{*job.facts.sw_version}, job.settings.save_error().c_str());
  }
}

bool AdvanceDeviceId(JobContext& job, bool identifier_sent) {
  DeviceSettings& s = job.settings;
  std::uint16_t used = 0;
  const bool saved = s.SaveNextDeviceId(used) == 0;
  if (!saved && identifier_sent) {
    job.reason = "DeviceId " + std::to_string(used) + " went to a board, but the next one (" +
                 std::to_string(static_cast<std::uint16_t>(used + 1)) +
                 ") was not saved: " + s.save_error();
    if (!job.stop.requested()) job.panel.Alert(job.reason);
    return false;
  }
  if (!job.stop.requested() && job.form_into_settings) job.panel.SettingsToForm();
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
  if (it != order.end()) std::rotate(order.begin(), it, it + 1);
  return order;
}

void TakeRateHints(JobContext& job, const std::string& port) {
  // The port's last green board says where its boot loader and firmware answered: the searches
  // start there. The memory survives restarts because it is the record.
  std::int32_t boot = 0;
  std::int32_t firmware = 0;
  if (job.record && !job.record->LastRates(port, boot, firmware).empty()) boot = firmware = 0;
  // A bench with no memory of its own, on a line: the line's boards of this kind (the order's,
  // or any) answered there. Where they do not answer, the whole search follows.
  if (boot == 0 && firmware == 0 && job.boot_rate_hint == 0 && job.firmware_rate_hint == 0 &&
      job.folder) {
    job.folder->LineRates(job.work_order, boot, firmware);
  }
  if (boot != 0 || firmware != 0) {
    job.remember_rates = true;
    if (boot != 0) job.boot_rate_hint = boot;
    if (firmware != 0) job.firmware_rate_hint = firmware;
  }
}

JobProcedures ProceduresFor(JobContext& job, FirmwareUploader& uploader,
                            const ProductionRecord* record) {
  JobProcedures procedures{.update = [&job, &uploader] { return RunUpdate(job, uploader); },
                           .configure = [&job] { return RunConfiguration(job); },
                           .reason = [&job] { return job.reason; }};
  job.record = record;
  if (job.station.empty()) job.station = StationOf(job.settings);
  procedures.started = [&job] {
    job.facts = JobFacts{};
    job.refused = false;
    job.refused_by_operator = false;
    job.refused_by_order = false;
    job.facts.started = std::chrono::system_clock::now();
    job.facts.uid = NewJobUid(job.station, job.facts.started);
    job.facts.phase = "start";
    job.facts.started_steady = std::chrono::steady_clock::now();
    job.record_error.clear();
    if (!job.stop.requested()) job.facts.port = job.panel.GetSelectedPortName();
    if (job.progress) job.progress(nullptr);
    TakeRateHints(job, job.facts.port);
    if (job.looked_boot_rate != 0 || job.looked_firmware_rate != 0) {
      job.remember_rates = true;
      if (job.looked_boot_rate != 0) job.boot_rate_hint = std::exchange(job.looked_boot_rate, 0);
      if (job.looked_firmware_rate != 0) {
        job.firmware_rate_hint = std::exchange(job.looked_firmware_rate, 0);
      }
    }
  };
  if (record) {
    procedures.ended = [&job, &uploader, record](const JobEnd& end) {
      EndJob(job, uploader, end, *record);
    };
  }
  return procedures;
}

}  // namespace quellmark

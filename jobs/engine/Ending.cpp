#include "jobs/engine/Ending.h"

#include "QuellmarkVersion.h"
#include "jobs/engine/Configuration.h"
#include "jobs/engine/OrderPlace.h"
#include "jobs/production/CrashPoint.h"
#include "jobs/production/Folder.h"
#include "jobs/production/OrderBook.h"
#include "record/Sha256.h"
#include "record/StationName.h"
#include "record/Text.h"

namespace quellmark {
namespace {

std::string JoinNumbers(const auto& numbers) {
  std::string text;
  for (const auto n : numbers) {
    if (!text.empty()) text += ',';
    text += std::to_string(n);
  }
  return text;
}

}  // namespace

const char* OutcomeOf(const JobEnd& end, bool refused) {
  if (end.stopped) return kOutcomeStopped;
  if (refused) return kOutcomeRefused;
  return end.color == kStatusGreen ? kOutcomeGreen : kOutcomeRed;
}

bool IdentifierProgrammed(const JobFacts& facts) {
  return facts.device_id && facts.device_id_sent && facts.device_id_acked;
}

std::string NewJobUid(const std::string& station, std::chrono::system_clock::time_point started) {
  return station + "/" + UtcText(started) + "/" + RandomHex(2);
}

namespace {

// What the board did not confirm, by the configuration's failure.
const char* UnconfirmedSetting(std::int32_t result) {
  switch (result) {
    case kConfigBaudrateFailed:
      return "the baud rate";
    case kConfigProtoFailed:
      return "the protocol";
    case kConfigSoundSpeedFailed:
      return "the sound wave speed";
    case kConfigAddressFailed:
      return "the protocol 16 address";
    case kConfigSoundSpeed55Failed:
      return "the sound wave speed 55";
    case kConfigTankHeightFailed:
      return "the tank height";
    case kConfigFilterFailed:
      return "the filter";
    case kConfigDeviceIdFailed:
      return "its DeviceId";
    default:
      return nullptr;
  }
}

// How far a configuration attempt got before it failed: the commands in the order they go.
int ConfigProgress(std::int32_t result) {
  constexpr std::int32_t kInOrder[] = {kConfigNoAnswer,        kConfigSoftwareVersionFailed,
                                       kConfigBaudrateFailed,  kConfigProtoFailed,
                                       kConfigSoundSpeedFailed, kConfigAddressFailed,
                                       kConfigSoundSpeed55Failed, kConfigTankHeightFailed,
                                       kConfigFilterFailed,    kConfigDeviceIdFailed};
  for (int i = 0; i < static_cast<int>(std::size(kInOrder)); ++i) {
    if (kInOrder[i] == result) return i;
  }
  return -1;
}

std::string PortWords(const JobFacts& facts) {
  return facts.port.empty() ? std::string("the port") : facts.port;
}

}  // namespace

std::string RedReason(const JobContext& job, const FirmwareUploader& uploader, const JobEnd& end) {
  if (OutcomeOf(end, job.refused) != std::string(kOutcomeRed)) return {};
  const JobFacts& f = job.facts;
  std::string why;
  const bool configuring = !end.config_results.empty();
  std::int32_t last = configuring           ? end.config_results.back()
                      : !end.update_results.empty() ? end.update_results.back()
                                                    : 0;
  // The attempt that got furthest says most; a board that answered no more after it says so.
  std::string after;
  if (configuring && last != kAbandoned) {
    std::int32_t furthest = last;
    for (const auto result : end.config_results) {
      if (ConfigProgress(result) > ConfigProgress(furthest)) furthest = result;
    }
    if (furthest != last) {
      if (last == kConfigNoAnswer) after = ", then answered no more";
      last = furthest;
    }
  }
  if (last == kAbandoned || last == 0) {
    why = end.status;  // a reason of its own, said as the job said it
  } else if (!configuring) {
    if (uploader.block_count > 0 && uploader.blocks_acked >= uploader.block_count) {
      why = "the board did not confirm the end of the update";
    } else if (uploader.blocks_acked > 0 || f.boot_rate != 0) {
      why = "the update stopped at block " + std::to_string(uploader.blocks_acked + 1) + " of " +
            std::to_string(uploader.block_count);
    } else {
      why = f.note.empty() ? "no boot loader answers on " + PortWords(f) : f.note;
    }
  } else if (last == kConfigNoAnswer) {
    why = f.note.empty() ? "no board answers on " + PortWords(f) : f.note;
    if (!end.only_config && !end.update_results.empty() && end.update_results.back() == 0) {
      why += " after its update";
    }
  } else if (last == kConfigSoftwareVersionFailed) {
    why = "the board did not tell its software version";
  } else if (const char* setting = UnconfirmedSetting(last)) {
    why = std::string("the board did not confirm ") + setting;
  } else {
    why = end.status;
  }
  if (why.empty()) why = "fail";
  why += after;
  if (f.device_id && f.device_id_sent) {
    why += IdentifierProgrammed(f) ? "; DeviceId " + std::to_string(*f.device_id) + " is on the board"
                                   : "; DeviceId " + std::to_string(*f.device_id) +
                                         " may be on the board";
  }
  return why;
}

JobRecord MakeJobRecord(const JobContext& job, const FirmwareUploader& uploader, const JobEnd& end,
                        std::chrono::system_clock::time_point ended) {
  const JobFacts& f = job.facts;
  JobRecord row;
  row.started = UtcText(f.started);
  row.ended = UtcText(ended);
  row.station = job.station.empty() ? StationName() : job.station;
  row.uid = f.uid.empty() ? NewJobUid(row.station, f.started) : f.uid;
  row.port = f.port.empty() ? "-" : f.port;
  row.mode = end.only_config ? kModeConfigOnly : kModeUpdateAndConfig;
  if (!end.only_config) {
    row.image_name = job.settings.values().hwpath;
    if (uploader.image_loaded()) {
      row.image_size = uploader.image_length;
      row.image_sha256 = Sha256::Hex(uploader.image.data(),
                                     static_cast<std::size_t>(uploader.image_length));
    }
  }
  if (f.boot_rate) row.boot_rate = f.boot_rate;
  if (f.firmware_rate) row.firmware_rate = f.firmware_rate;
  if (f.hw_version) row.hw_version = *f.hw_version;
  if (f.sw_version) row.sw_version = *f.sw_version;
  row.written = f.written;
  row.for_line = job.record_for_line;
  row.outcome = OutcomeOf(end, job.refused);
  // An identifier is in the row once it went out: the board holds it when it acknowledged it,
  // whatever happened after; else it is a gap, never handed out again.
  if (f.device_id && f.device_id_sent) {
    row.device_id = *f.device_id;
    const bool programmed = IdentifierProgrammed(f);
    row.device_id_state = programmed ? kIdProgrammed : kIdGap;
    row.id_note = programmed ? f.id_note : end.stopped ? kGapStopped : kGapNoAnswer;
  }
  row.gaps = JoinNumbers(f.gaps);
  row.update_results = JoinNumbers(end.update_results);
  row.config_results = JoinNumbers(end.config_results);
  row.status = end.status;
  row.attempts = static_cast<std::int64_t>(end.update_results.size() + end.config_results.size());
  row.duration_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - f.started_steady).count();
  row.phase = f.phase;
  if (!end.only_config) row.blocks_acked = uploader.blocks_acked;
  row.tool_version = QUELLMARK_VERSION;
  row.work_order = job.work_order;
  row.operator_name = job.operator_name;
  return row;
}

void EndJob(JobContext& job, const FirmwareUploader& uploader, const JobEnd& end,
            const ProductionRecord& record) {
  SettleUnsentIdentifier(job);
  CrashPoint("row.before");
  job.record_error =
      record.AddRowAndSettleSent(MakeJobRecord(job, uploader, end, std::chrono::system_clock::now()));
  CrashPoint("row.written");
  // The order's place follows the row: green only with its green row written (a process killed
  // in between leaves the row to tell it); a board whose row could not be written is not counted.
  const bool green = OutcomeOf(end, job.refused) == std::string(kOutcomeGreen);
  SettleOrderPlace(job, green && job.record_error.empty());
  // A job the Stop button ended is told like any other (the stop request is lowered by then);
  // after Exit's stop nothing is.
  if (!job.record_error.empty() && !job.stop.requested()) {
    // An untraced board is no success: the operator sets it aside.
    if (green || end.stopped) job.panel.SetStatusColor(kStatusRed);
    job.panel.ShowStatus(std::string(end.stopped ? "stopped" : end.status) + "; not recorded: " +
                         job.record_error);
  }
  // The row (and any that wait) goes to the line; what cannot go now waits for the next job. A
  // row of a job stopped by Exit waits too: closing never waits on the network.
  if (job.folder && !job.stop.requested()) job.folder->SendToLine();
  // What the port did, for the page (and the window's tiles).
  if (job.progress) job.progress(&end);
}

}  // namespace quellmark

/*
 * Turns a finished job into one row of the production record and writes it. MakeJobRecord gathers
 * the row from the job's facts, the uploader's image and the way the job ended; RecordJob adds it
 * to the record and reports a failed write without changing the job's result.
 */
#include "jobs/Recording.h"

#include <cstdio>
#include <random>

#include "record/Sha256.h"
#include "record/Station.h"

namespace quellmark {
namespace {

// {3, 5} gives "3,5"; no numbers give an empty text.
std::string JoinNumbers(const auto& numbers) {
  std::string text;
  for (const auto n : numbers) {
    if (!text.empty()) text += ',';
    text += std::to_string(n);
  }
  return text;
}

std::string RandomHex() {
  std::random_device device;
  char text[20];
  // Two values of 8 hex digits and the terminator take 17 of the 20 bytes.
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(device()),
                static_cast<unsigned>(device()));
  return text;
}

}  // namespace

const char* OutcomeOf(const JobEnd& end) {
  // Stopped is asked first: the colour of a stopped job does not count.
  if (end.stopped) return kOutcomeStopped;
  return end.color == kStatusGreen ? kOutcomeGreen : kOutcomeRed;
}

JobRecord MakeJobRecord(const JobContext& job, const FirmwareUploader& uploader, const JobEnd& end,
                        std::chrono::system_clock::time_point ended) {
  const JobFacts& f = job.facts;
  JobRecord row;
  row.started = UtcText(f.started);
  row.ended = UtcText(ended);
  row.station = StationName();
  row.uid = row.station + "/" + row.started + "/" + RandomHex();
  row.port = f.port.empty() ? "-" : f.port;
  row.mode = end.only_config ? kModeConfigOnly : kModeUpdateAndConfig;
  // A job that only configures leaves the image fields at their defaults.
  if (!end.only_config) {
    row.image_name = job.settings.hwpath;
    if (uploader.image_loaded()) {
      row.image_size = uploader.image_length;
      row.image_sha256 = Sha256::Hex(uploader.image.data(),
                                     static_cast<std::size_t>(uploader.image_length));
    }
  }
  // A rate of 0 means none was found and leaves the field unset.
  if (f.boot_rate) row.boot_rate = f.boot_rate;
  if (f.firmware_rate) row.firmware_rate = f.firmware_rate;
  if (f.hw_version) row.hw_version = *f.hw_version;
  if (f.sw_version) row.sw_version = *f.sw_version;
  row.written = f.written;
  row.for_line = job.record_for_line;
  row.outcome = OutcomeOf(end);
  if (f.device_id) {
    row.device_id = *f.device_id;
    const bool kept = f.device_id_acked && row.outcome == kOutcomeGreen;
    row.device_id_state = kept ? kIdProgrammed : kIdGap;
  }
  row.gaps = JoinNumbers(f.gaps);
  row.update_results = JoinNumbers(end.update_results);
  row.config_results = JoinNumbers(end.config_results);
  row.status = end.status;
  row.attempts = static_cast<std::int64_t>(end.update_results.size() + end.config_results.size());
  // Measured on the steady clock, so setting the computer's time during a job does not distort the
  // duration.
  row.duration_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - f.started_steady).count();
  return row;
}

void RecordJob(JobContext& job, const FirmwareUploader& uploader, const JobEnd& end,
               const ProductionRecord& record) {
  job.record_error =
      record.Add(MakeJobRecord(job, uploader, end, std::chrono::system_clock::now()));
  // A stopped job's status line is left alone; record_error still holds the reason.
  if (!job.record_error.empty() && !end.stopped && !job.stop.requested()) {
    job.panel.ShowStatus(end.status + "; not recorded: " + job.record_error);
  }
}

}  // namespace quellmark

#include "jobs/Update.h"

#include <cstdio>
#include <string>
#include <vector>

#include "jobs/Orders.h"

namespace quellmark {
namespace {

constexpr std::uint32_t kPauseWhenNoBootLoaderMs = 2000;

}  // namespace

// The product is taken in 64 bits so that a large block count cannot overflow, and a count of 0
// gives 0 percent. With 1 of 3 blocks, 100 / 3 is cut to 33 and the text is "update  33", padded
// to width three.
std::string UpdateProgressText(std::int32_t blocks_acked, std::int32_t block_count) {
  char text[32];
  const std::int64_t percent = block_count == 0 ? 0 : std::int64_t{blocks_acked} * 100 / block_count;
  std::snprintf(text, sizeof text, "update %3d", static_cast<int>(percent));
  return text;
}

std::int32_t RunUpdate(JobContext& job, FirmwareUploader& uploader) {
  DeviceLink& link = job.link;
  const auto stopped = [&] { return job.stop.requested(); };

  std::string status = "start update";
  if (const auto begun = BeginProcedure(job); begun != 0) return begun;
  job.facts.phase = "update";
  if (job.progress) job.progress(nullptr);
  // Every attempt of a job sends the image as it was when the job began.
  if (job.read_files_each_job && !job.facts.files_read) {
    uploader.LoadFiles(job.settings.hwpath);
    job.facts.files_read = true;
  }
  // Without an image the boot loader is not even woken: the board keeps its firmware.
  if (!uploader.image_loaded()) {
    return Abandon(job, "no firmware image: " + (uploader.load_error.empty()
                                                     ? job.settings.hwpath
                                                     : uploader.load_error));
  }
  // A board of an order takes its place in it first (and gets the order's values).
  if (const auto placed = TakeOrderPlace(job, &uploader); placed != 0) return placed;
  // A board's identifier is its own from the start of its job (none left: the board is not
  // touched); should the job end before it is sent, it goes back.
  if (const auto reserved = ReserveIdentifier(job); reserved != 0) return reserved;

  const std::vector<std::int32_t> rates =
      SearchOrder(job.settings.baudrate_list, job.remember_rates ? job.boot_rate_hint : 0);
  bool found = false;
  std::string port;
  for (auto it = rates.begin(); it != rates.end() && !found; ++it) {
    status += ".";
    job.panel.ShowStatus(status);
    if (stopped()) return kStopped;
    link.Close();
    port = job.panel.GetSelectedPortName();
    if (stopped()) return kStopped;
    job.facts.port = port;
    if (!link.Open(port, static_cast<std::uint32_t>(*it))) {
      link.Close();
      if (const auto why = PortUnusable(port); !why.empty()) {
        return Abandon(job, CannotOpenText(port, why));
      }
      continue;
    }
    uploader.link_port = &link.port;
    found = uploader.StartTransfer() == 0;
    if (stopped()) return kStopped;
    if (const auto gone = AbandonIfPortGone(job, port)) return gone;
    if (found) {
      job.facts.boot_rate = *it;
      if (job.remember_rates) job.boot_rate_hint = *it;
    }
  }
  if (!found) {
    link.Close();
    NoBoardAnswers(job, port);
    return job.stop.Pause(kPauseWhenNoBootLoaderMs) ? -2 : kStopped;
  }
  job.facts.note.clear();

  std::int32_t result = uploader.SendNextBlock();
  while (result == 0) {
    if (stopped()) return kStopped;
    job.panel.ShowStatus(UpdateProgressText(uploader.blocks_acked, uploader.block_count));
    if (job.progress) job.progress(nullptr);
    if (stopped()) return kStopped;
    result = uploader.SendNextBlock();
  }
  if (stopped()) return kStopped;
  if (result == 1) {
    link.Close();
    return 0;
  }
  if (const auto gone = AbandonIfPortGone(job, port)) return gone;
  return -1;
}

}  // namespace quellmark

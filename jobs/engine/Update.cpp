/*
 * Passes the job's gate, then opens the selected port at one rate after another until
 * StartTransfer returns 0, and sends blocks while SendNextBlock returns 0. A stop request is
 * checked after each slow step and comes before that step's own result. What is learned on the way
 * goes into the job's facts.
 */
#include "jobs/engine/Update.h"

#include <cstdio>
#include <string>
#include <vector>

#include "jobs/engine/Gate.h"

namespace quellmark {
namespace {

constexpr std::uint32_t kPauseWhenNoBootLoaderMs = 2000;

}  // namespace

std::string UpdateProgressText(std::int32_t blocks_acked, std::int32_t block_count) {
  char text[32];
  // Multiplied in 64 bits before dividing, so a large count cannot overflow: 3 of 7 blocks gives
  // 300 / 7 = 42. No blocks gives 0.
  const std::int64_t percent =
      block_count == 0 ? 0 : std::int64_t{blocks_acked} * 100 / block_count;
  std::snprintf(text, sizeof text, "update %3d", static_cast<int>(percent));
  return text;
}

std::int32_t RunUpdate(JobContext& job, FirmwareUploader& uploader) {
  DeviceLink& link = job.link;
  const auto stopped = [&] { return job.stop.requested(); };

  std::string status = "start update";
  // The job's gate: the form, the image, the order's place, the identifier.
  if (const auto begun = BeginProcedure(job, &uploader); begun != 0) return begun;
  job.facts.phase = "update";
  if (job.progress) job.progress(nullptr);

  const std::vector<std::int32_t> rates =
      SearchOrder(job.settings.values().baudrate_list, job.remember_rates ? job.boot_rate_hint : 0);
  bool found = false;
  std::string port;
  for (auto it = rates.begin(); it != rates.end() && !found; ++it) {
    status += ".";
    job.panel.ShowStatus(status);
    if (stopped()) return kStopped;
    // The link may still be open at the previous rate; the port name is also asked for anew at
    // each rate.
    link.Close();
    port = job.panel.GetSelectedPortName();
    if (stopped()) return kStopped;
    job.facts.port = port;
    if (!link.Open(port, static_cast<std::uint32_t>(*it))) {
      link.Close();
      // A failed open ends the job only when the port is unusable; otherwise the next rate is
      // tried.
      if (const auto why = PortUnusable(port); !why.empty()) {
        return AbandonUnusablePort(job, port, why);
      }
      continue;
    }
    job.facts.port_opened = true;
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
    // A stop during the pause turns the outcome into kStopped.
    return job.stop.Pause(kPauseWhenNoBootLoaderMs) ? kUpdateNoBootLoader : kStopped;
  }
  job.facts.note.clear();

  // 0 means more blocks follow, 1 that the transfer is complete, and another value that it failed.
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
  return kUpdateTransferFailed;
}

}  // namespace quellmark

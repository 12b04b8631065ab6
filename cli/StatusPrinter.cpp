/*
 * Show() writes a status text to the stream or, for a transfer's progress in a terminal, hands it
 * to ShowProgress(), which rewrites one line in place. progress_open_ links the two: it is set
 * while that line still lacks its newline, and Finish() ends the line before an ordinary text
 * follows. Rate and time left are averages since first_time_, when the count stood at
 * first_blocks_.
 */
#include "cli/StatusPrinter.h"

#include <cstdio>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/OperatorPanel.h"

namespace quellmark {

StatusPrinter::StatusPrinter(std::ostream& out, bool terminal, std::function<Counters()> counters)
    : out_(out), terminal_(terminal), counters_(std::move(counters)) {}

void StatusPrinter::Show(const std::string& text, std::uint32_t color) {
  // "update  42" passes: seven characters of prefix and three of number make 10.
  if (terminal_ && counters_ && text.rfind("update ", 0) == 0 && text.size() == 10) {
    ShowProgress(text);
    return;
  }
  Finish();
  const char* start = "";
  if (terminal_ && color == kStatusGreen) start = "\033[32m";
  if (terminal_ && color == kStatusRed) start = "\033[31m";
  out_ << start << text << (*start ? "\033[0m" : "") << "\n" << std::flush;
}

void StatusPrinter::Finish() {
  if (!progress_open_) return;
  out_ << "\n" << std::flush;
  progress_open_ = false;
}

void StatusPrinter::ShowProgress(const std::string& text) {
  const Counters c = counters_();
  const auto now = std::chrono::steady_clock::now();
  // A count below the first one means a new transfer; measuring on from the old start would give a
  // negative rate.
  if (!progress_open_ || c.blocks_acked < first_blocks_) {
    first_blocks_ = c.blocks_acked;
    first_time_ = now;
  }
  progress_open_ = true;

  const double seconds = std::chrono::duration<double>(now - first_time_).count();
  const double bytes_per_second =
      seconds > 0 ? (c.blocks_acked - first_blocks_) * double(xfer::kBlockBytes) / seconds : 0;
  const double left = bytes_per_second > 0 ? (c.block_count - c.blocks_acked) *
                                                 double(xfer::kBlockBytes) / bytes_per_second
                                           : 0;
  constexpr int kWidth = 30;
  // The product is taken in 64 bits so that it cannot overflow. 50 of 200 blocks give 50 * 30 /
  // 200 = 7 marks; a block count of 0 gives a full bar.
  const int filled =
      c.block_count > 0 ? int(std::int64_t{c.blocks_acked} * kWidth / c.block_count) : kWidth;
  char line[160];
  std::snprintf(line, sizeof line, "\r%s [%-*s] %d/%d blocks  %5.1f kB/s  %d:%02d left\033[K",
                text.c_str(), kWidth, std::string(static_cast<std::size_t>(filled), '#').c_str(),
                c.blocks_acked, c.block_count, bytes_per_second / 1000, int(left) / 60,
                int(left) % 60);
  out_ << line << std::flush;
}

}  // namespace quellmark

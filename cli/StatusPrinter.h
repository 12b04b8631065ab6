// How quellmark-cli shows the status line. Piped, every status text is one line. In a terminal
// the texts are coloured like the status line, and a transfer's "update %3d" texts become one
// live progress line with blocks, percent, rate and time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace quellmark {

class StatusPrinter {
 public:
  struct Counters {
    std::int32_t blocks_acked = 0;
    std::int32_t block_count = 0;
  };

  // `counters` reads the transfer's counters; it is called while a progress text is shown.
  StatusPrinter(std::ostream& out, bool terminal, std::function<Counters()> counters);

  void Show(const std::string& text, std::uint32_t color);
  // Ends an unfinished progress line.
  void Finish();

 private:
  void ShowProgress(const std::string& text);

  std::ostream& out_;
  bool terminal_;
  std::function<Counters()> counters_;
  bool progress_open_ = false;
  std::int32_t first_blocks_ = 0;
  std::chrono::steady_clock::time_point first_time_;
};

}  // namespace quellmark

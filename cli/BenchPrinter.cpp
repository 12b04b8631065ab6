/*
 * Keeps one text and one colour per port and shows them either as a block of lines rewritten in
 * place or as plain log lines. On a terminal, Begin prints the block and Show then updates it
 * through Redraw; Print ends it, so a later Show only stores its text until the next Begin. The
 * public methods that print take mutex_, and LiveLine and Redraw rely on their caller holding it.
 */
#include "cli/BenchPrinter.h"

#include <algorithm>
#include <cstdio>

#include "jobs/engine/OperatorPanel.h"

namespace quellmark {

BenchPrinter::BenchPrinter(std::ostream& out, bool terminal, std::vector<std::string> ports,
                           std::function<Counters(std::size_t)> counters)
    : out_(out),
      terminal_(terminal),
      ports_(std::move(ports)),
      counters_(std::move(counters)),
      texts_(ports_.size()),
      colors_(ports_.size(), kStatusBlack) {
  for (const auto& p : ports_) port_width_ = std::max(port_width_, p.size());
}

std::string BenchPrinter::LiveLine(std::size_t index) const {
  std::string line = ports_[index];
  line.resize(port_width_ + 2, ' ');
  const std::string& text = texts_[index];
  // Progress is "update " and exactly three more characters: "update  42" has ten, and offset 7
  // below skips the prefix. Other texts are shown unchanged.
  const bool progress = text.rfind("update ", 0) == 0 && text.size() == 10 && counters_;
  if (progress) {
    const Counters c = counters_(index);
    char detail[96];
    std::snprintf(detail, sizeof detail, "update %s%%  %d/%d blocks", text.c_str() + 7,
                  c.blocks_acked, c.block_count);
    line += detail;
  } else {
    line += text.empty() ? "waiting" : text;
  }
  const char* start = "";
  if (colors_[index] == kStatusGreen) start = "\033[32m";
  if (colors_[index] == kStatusRed) start = "\033[31m";
  if (!*start) return line;
  std::string coloured = start;
  coloured += line;
  coloured += "\033[0m";
  return coloured;
}

// Needs the cursor on the line just below the block: it moves up one line per port, and the
// newlines bring it back there. "\033[K" wipes what a longer earlier text left.
void BenchPrinter::Redraw() {
  std::string block = "\033[" + std::to_string(ports_.size()) + "A";
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    block += '\r';
    block += LiveLine(i);
    block += "\033[K\n";
  }
  out_ << block << std::flush;
}

void BenchPrinter::Show(std::size_t index, const std::string& text, std::uint32_t color) {
  std::lock_guard lock(mutex_);
  if (index >= ports_.size()) return;
  texts_[index] = text;
  colors_[index] = color;
  if (!terminal_) {
    // The empty text that opens each update attempt says nothing in a log.
    if (!text.empty()) out_ << ports_[index] << ": " << text << "\n" << std::flush;
    return;
  }
  if (live_) Redraw();
}

void BenchPrinter::BeginRound(int round) { Begin("round " + std::to_string(round)); }

void BenchPrinter::Begin(const std::string& heading) {
  std::lock_guard lock(mutex_);
  out_ << heading << "\n";
  if (!terminal_) {
    out_ << std::flush;
    return;
  }
  std::fill(texts_.begin(), texts_.end(), std::string());
  std::fill(colors_.begin(), colors_.end(), kStatusBlack);
  for (std::size_t i = 0; i < ports_.size(); ++i) out_ << LiveLine(i) << "\n";
  out_ << std::flush;
  live_ = true;
}

void BenchPrinter::Print(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Printed text moves the cursor off the block, so a redraw would overwrite the wrong lines.
  live_ = false;
  out_ << text << std::flush;
}

}  // namespace quellmark

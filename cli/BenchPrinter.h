// How `quellmark-cli bench` shows its ports. In a terminal, one live line per port (phase,
// blocks, percent, outcome), redrawn in place; piped, one line per status change, prefixed with
// the port.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "cli/StatusPrinter.h"

namespace quellmark {

class BenchPrinter {
 public:
  using Counters = StatusPrinter::Counters;

  // `counters` reads a port's transfer counters while a progress text is shown.
  BenchPrinter(std::ostream& out, bool terminal, std::vector<std::string> ports,
               std::function<Counters(std::size_t)> counters);

  // A port's status text; called from the ports' workers.
  void Show(std::size_t index, const std::string& text, std::uint32_t color);
  // Starts the live lines of a new round.
  void BeginRound(int round);
  // Starts the live lines under `heading` (a hands-free bench has no rounds).
  void Begin(const std::string& heading);
  // Prints whole lines below the live ones (a round's summary, a question).
  void Print(const std::string& text);

 private:
  std::string LiveLine(std::size_t index) const;
  void Redraw();

  std::ostream& out_;
  bool terminal_;
  std::vector<std::string> ports_;
  std::function<Counters(std::size_t)> counters_;
  std::size_t port_width_ = 0;
  std::mutex mutex_;
  std::vector<std::string> texts_;
  std::vector<std::uint32_t> colors_;
  bool live_ = false;
};

}  // namespace quellmark

// Ctrl-C and termination requests while a job runs, and whether the output is a terminal.
// One file per platform.
#pragma once

namespace quellmark {

class InterruptWatch {
 public:
  // From here on, Ctrl-C and termination requests are taken by Wait() instead of ending the
  // program.
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Waits up to `ms` milliseconds; true when an interrupt arrived.
  bool Wait(int ms);
};

bool StdoutIsTerminal();

}  // namespace quellmark

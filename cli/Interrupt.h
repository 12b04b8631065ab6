// Ctrl-C and termination requests while a job runs, whether the output is a terminal, and
// whether the program has a console window of its own.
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

// True when the program's console was made for it alone (on Windows, started from Explorer by a
// double click: the window closes as soon as the program ends); false from a command prompt.
bool ConsoleOfItsOwn();
// Waits until a key is pressed in the program's console.
void WaitForAKey();

}  // namespace quellmark

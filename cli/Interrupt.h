// Ctrl-C and termination requests while a job runs, whether the output is a terminal, whether
// the program has a console window of its own, and the program's text in and out: its arguments
// and its output in UTF-8, whatever the system's code page.
// One file per platform.
#pragma once

#include <string>
#include <vector>

namespace quellmark {

// The program's arguments in UTF-8: on Windows taken from its UTF-16 command line (the `argv` of
// main holds them in the ANSI code page, where "Jürgen" is not the name another program stored);
// elsewhere `argv` as it is.
class Utf8Arguments {
 public:
  Utf8Arguments(int argc, char** argv);
  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// From here on, the UTF-8 the program writes to std::cout and std::cerr is shown as written: on
// a Windows console it goes out as UTF-16 (which every console shows, whatever its code page);
// into a file or a pipe it stays UTF-8.
void ShowUtf8OnConsole();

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

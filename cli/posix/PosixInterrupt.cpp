#include <signal.h>
#include <unistd.h>

#include "cli/Interrupt.h"

namespace quellmark {
namespace {

sigset_t InterruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A closed terminal ends the program as Ctrl-C does: every job's row is written.
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

// The system's own text is UTF-8 here: the arguments and the output are as they are.
Utf8Arguments::Utf8Arguments(int argc, char** argv) : texts_(argv, argv + argc) {
  for (auto& text : texts_) pointers_.push_back(text.data());
}

void ShowUtf8OnConsole() {}

InterruptWatch::InterruptWatch() {
  // Blocked before any thread starts, so that every thread inherits the mask and the signals
  // wait for sigtimedwait() below.
  const sigset_t signals = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

InterruptWatch::~InterruptWatch() = default;

bool InterruptWatch::Wait(int ms) {
  const sigset_t signals = InterruptSignals();
  const timespec timeout{ms / 1000, (ms % 1000) * 1000L * 1000L};
  return sigtimedwait(&signals, nullptr, &timeout) > 0;
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

bool ConsoleOfItsOwn() {
  return false;
}

void WaitForAKey() {}

}  // namespace quellmark

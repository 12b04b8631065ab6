#include <conio.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "cli/Interrupt.h"

namespace quellmark {
namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    interrupted = true;
    return TRUE;
  }
  return FALSE;
}

}  // namespace

InterruptWatch::InterruptWatch() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

InterruptWatch::~InterruptWatch() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

bool InterruptWatch::Wait(int ms) {
  for (int waited = 0; waited < ms && !interrupted; waited += 10) Sleep(10);
  return interrupted.exchange(false);
}

bool StdoutIsTerminal() {
  // A console shows the live lines' colours and in-place redraws only with its terminal
  // processing on; where that cannot be had (an older console), plain lines it is.
  static const bool terminal = [] {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (_isatty(_fileno(stdout)) == 0 || !GetConsoleMode(out, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }();
  return terminal;
}

bool ConsoleOfItsOwn() {
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) == 1;
}

void WaitForAKey() {
  _getch();
}

}  // namespace quellmark

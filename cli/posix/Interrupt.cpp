#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "cli/Interrupt.h"

namespace quellmark {
namespace {

// The write end of the pipe the handler reports an interrupt through; -1 while no watch is on.
volatile sig_atomic_t g_interrupt_pipe = -1;

void OnInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  if (g_interrupt_pipe >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(g_interrupt_pipe, &byte, 1);
  }
  errno = saved;
}

struct sigaction previous_int;
struct sigaction previous_term;

}  // namespace

// A handler that writes into a pipe: whichever thread the signal reaches (the worker's, or a
// thread a runtime library started before any mask could be set), the watch sees it.
InterruptWatch::InterruptWatch() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  g_interrupt_pipe = write_fd_;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previous_int);
  ::sigaction(SIGTERM, &action, &previous_term);
}

InterruptWatch::~InterruptWatch() {
  if (read_fd_ < 0) return;
  ::sigaction(SIGINT, &previous_int, nullptr);
  ::sigaction(SIGTERM, &previous_term, nullptr);
  g_interrupt_pipe = -1;
  ::close(read_fd_);
  ::close(write_fd_);
}

bool InterruptWatch::Wait(int ms) {
  if (read_fd_ < 0) {
    ::usleep(static_cast<useconds_t>(ms) * 1000);
    return false;
  }
  pollfd pfd{read_fd_, POLLIN, 0};
  if (::poll(&pfd, 1, ms) <= 0) return false;
  char byte = 0;
  return ::read(read_fd_, &byte, 1) == 1;
}

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) != 0; }

}  // namespace quellmark

// <asm/termbits.h> gives termios2 to read any rate; it clashes with glibc's <termios.h>, so the
// pseudo-terminal calls are declared from <stdlib.h> and ioctl() by hand.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "sim/PtyBoard.h"

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace quellmark::sim {
namespace {

bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd pfd{fd, POLLOUT, 0};
        ::poll(&pfd, 1, 100);
        continue;
      }
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

using Steady = std::chrono::steady_clock;

// Waits until `when` precisely: sleeps most of the way, then spins.
void WaitUntil(Steady::time_point when) {
  const auto coarse = when - std::chrono::microseconds(200);
  if (Steady::now() < coarse) std::this_thread::sleep_until(coarse);
  while (Steady::now() < when) {
  }
}

// Line time of n bytes of 10 bits at `rate`.
Steady::duration LineTime(std::size_t n, std::uint32_t rate) {
  return std::chrono::nanoseconds(std::int64_t(n) * 10 * 1000000000 / (rate > 0 ? rate : 9600));
}

void MakeRaw(int fd) {
  termios2 tio{};
  if (::ioctl(fd, TCGETS2, &tio) != 0) return;
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8 | CREAD | CLOCAL;
  ::ioctl(fd, TCSETS2, &tio);
}

}  // namespace

std::uint32_t LineRate(int master_fd) {
  termios2 tio{};
  if (::ioctl(master_fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

PtyBoard::PtyBoard(SimOptions options)
    : pace_(options.pace), swap_(options), swap_random_(options.swap_seed), board_(std::move(options)) {}

PtyBoard::~PtyBoard() {
  Stop();
  for (int fd : {master_, slave_, wake_[0], wake_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

bool PtyBoard::Start() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return false;
  device_path_ = name;
  port_name_ = device_path_.substr(device_path_.rfind("/dev/") == 0 ? 5 : 0);
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return false;
  MakeRaw(slave_);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (::pipe2(wake_, O_CLOEXEC) != 0) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PtyBoard::Stop() {
  if (!thread_.joinable()) return;
  const char stop = 'x';
  [[maybe_unused]] auto written = ::write(wake_[1], &stop, 1);
  thread_.join();
}

void PtyBoard::Jiggle(std::chrono::milliseconds out) {
  {
    std::lock_guard lock(asked_mutex_);
    jiggle_ = out;
  }
  const char wake = 'j';
  [[maybe_unused]] auto written = ::write(wake_[1], &wake, 1);
}

void PtyBoard::Swap(std::chrono::milliseconds out) {
  {
    std::lock_guard lock(asked_mutex_);
    swap_out_ = out;
  }
  const char wake = 's';
  [[maybe_unused]] auto written = ::write(wake_[1], &wake, 1);
}

void PtyBoard::Pull() {
  {
    std::lock_guard lock(asked_mutex_);
    pull_ = true;
  }
  const char wake = 'p';
  [[maybe_unused]] auto written = ::write(wake_[1], &wake, 1);
}

void PtyBoard::Vanish() {
  // Like an adapter pulled out: the line is gone (its device node with the master side), and the
  // tool's reads fail. The slave side stays open until the board is destroyed, so that the
  // system gives the line's number to no other pseudo-terminal meanwhile: a tool still looking for
  // this port must not find another test's board under its name.
  ::close(master_);
  master_ = -1;
  gone_ = true;
}

void PtyBoard::Run() {
  std::uint8_t buffer[4096];
  Steady::time_point rx_busy{};
  Steady::time_point tx_busy{};
  // The operator's hands (SimOptions' presence): when the board is taken out, and when the next
  // one is put in.
  std::optional<Steady::time_point> take_out_at;
  std::optional<Steady::time_point> put_in_at;
  std::optional<Steady::time_point> back_at;  // a jiggled board's return
  for (;;) {
    int timeout_ms = -1;
    for (const auto& at : {take_out_at, put_in_at, back_at}) {
      if (!at) continue;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at - Steady::now()).count();
      const int ms = static_cast<int>(std::max<decltype(left)>(left, 0));
      timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
    }
    pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) {
      char asked[16];
      const ssize_t got = ::read(wake_[0], asked, sizeof asked);
      if (got <= 0 || std::find(asked, asked + got, 'x') != asked + got) return;  // Stop
      std::lock_guard lock(asked_mutex_);
      if (pull_) {
        Vanish();
        return;
      }
      if (jiggle_) {
        std::lock_guard board(mutex_);
        board_.TakeOut();
        back_at = Steady::now() + *jiggle_;
        jiggle_.reset();
      }
      if (swap_out_) {
        std::lock_guard board(mutex_);
        board_.TakeOut();
        take_out_at.reset();
        put_in_at = Steady::now() + *swap_out_;
        swap_out_.reset();
      }
      continue;
    }
    const auto now = Steady::now();
    if (back_at && now >= *back_at) {
      back_at.reset();
      std::lock_guard lock(mutex_);
      board_.Return();
    }
    if (take_out_at && now >= *take_out_at) {
      take_out_at.reset();
      std::lock_guard lock(mutex_);
      board_.TakeOut();
    }
    if (put_in_at && !take_out_at && now >= *put_in_at) {
      put_in_at.reset();
      std::lock_guard lock(mutex_);
      board_.PutIn();
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    answering_ = true;
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) {
      answering_ = false;
      continue;
    }
    taken_ += static_cast<std::uint64_t>(n);
    const std::uint32_t rate = LineRate(master_);
    // The bytes arrive one after the other on the line, behind those still arriving.
    rx_busy = std::max(rx_busy, Steady::now()) + LineTime(static_cast<std::size_t>(n), rate);
    std::vector<std::uint8_t> answer;
    std::uint32_t delay_ms = 0;
    bool vanished = false;
    {
      std::lock_guard lock(mutex_);
      answer = board_.Receive(buffer, static_cast<std::size_t>(n), rate);
      delay_ms = board_.TakeReplyDelay();
      vanished = board_.vanished();
      if (board_.TakeJobEnded() && swap_.stay_ms >= 0) {
        take_out_at = Steady::now() + std::chrono::milliseconds(swap_.stay_ms);
        std::uniform_int_distribution<int> out(swap_.out_min_ms,
                                               std::max(swap_.out_min_ms, swap_.out_max_ms));
        put_in_at = *take_out_at + std::chrono::milliseconds(out(swap_random_));
        if (swap_.last_board > 0 && board_.boards_replaced() + 1 >= swap_.last_board) {
          put_in_at.reset();
        }
      }
    }
    if (vanished) {
      Vanish();
      answering_ = false;
      return;
    }
    if (answer.empty()) {
      answering_ = false;
      continue;
    }
    if (delay_ms > 0) {
      answering_ = false;  // silent on purpose: the tool's wait runs
      pollfd wake{wake_[0], POLLIN, 0};
      if (::poll(&wake, 1, static_cast<int>(delay_ms)) > 0) return;
      answering_ = true;
    }
    if (pace_) {
      // The answer starts once the request is in and has fully left when it is delivered.
      tx_busy = std::max(rx_busy, tx_busy) + LineTime(answer.size(), rate);
      WaitUntil(tx_busy);
    }
    WriteAll(master_, answer.data(), answer.size());
    answering_ = false;
  }
}

}  // namespace quellmark::sim

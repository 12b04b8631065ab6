// Serial ports on Linux: termios2 sets any bit rate (14400, 56000 and 128000 have no classic
// speed constant), poll() bounds every wait, and TIOCOUTQ tells when the bytes have left.
//
// <asm/termbits.h> and glibc's <termios.h>/<sys/ioctl.h> declare the same names, so this file uses
// the kernel's definitions only and declares ioctl() itself.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <asm/termios.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "serial/SerialPort.h"

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace quellmark {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

int MillisecondsLeft(SteadyTime deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class PosixSerialPort final : public SerialPort {
 public:
  explicit PosixSerialPort(int fd) : fd_(fd) {}
  ~PosixSerialPort() override {
    if (fd_ >= 0) {
      // Clear exclusive mode: it stays on the tty as long as anybody else holds it open.
      ::ioctl(fd_, TIOCNXCL);
      ::close(fd_);
    }
  }

  bool Configure() {
    termios2 tio{};
    if (::ioctl(fd_, TCGETS2, &tio) != 0) return false;
    // Raw binary: no input or output processing, no echo, no signals, no software flow control,
    // so every byte value passes the tty layer unchanged.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD |
                                          (CBAUD << IBSHIFT));
    tio.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud_rate;
    tio.c_ospeed = baud_rate;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // Like the platform's own state calls, a rate the driver refuses is not detected here: the
    // line keeps its old rate and the board simply does not answer.
    ::ioctl(fd_, TCSETS2, &tio);

    // Drop DTR and RTS. A pseudo-terminal has no modem lines; that is not an error.
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd_, TIOCMBIC, &lines);
    return true;
  }

  bool Flush() { return ::ioctl(fd_, TCFLSH, TCIOFLUSH) == 0; }

  void Purge() override {
    rx_begin_ = rx_end_ = 0;
    if (fd_ >= 0) Flush();
  }

  bool Write(const std::uint8_t* bytes, std::size_t n) override {
    if (fd_ < 0 || lost_) return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(WriteTimeoutMs(n));
    std::size_t done = 0;
    while (done < n) {
      const ssize_t written = ::write(fd_, bytes + done, n - done);
      if (written > 0) {
        done += static_cast<std::size_t>(written);
        continue;
      }
      if (written < 0 && errno != EAGAIN && errno != EINTR) return Lose();
      pollfd pfd{fd_, POLLOUT, 0};
      const int left = MillisecondsLeft(deadline);
      if (left == 0) return false;
      if (::poll(&pfd, 1, left) < 0 && errno != EINTR) return false;
    }
    return Drain(deadline);
  }

  bool ReadByte(std::uint8_t& out) override { return ReadByteWithin(out, ReadByteTimeoutMs()); }

  bool ReadByteWithin(std::uint8_t& out, std::uint32_t timeout_ms) override {
    if (fd_ < 0 || lost_) return false;
    if (rx_begin_ == rx_end_ && !Fill(std::min(timeout_ms, ReadByteTimeoutMs()))) return false;
    out = rx_[rx_begin_++];
    return true;
  }

 private:
  // The device has gone away: this and every later call fail at once.
  bool Lose() {
    lost_ = true;
    return false;
  }

  // Waits until the driver's output queue is empty, sleeping about as long as the queued bytes
  // take on the line.
  bool Drain(SteadyTime deadline) {
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) return Lose();
      if (queued <= 0) return true;
      if (MillisecondsLeft(deadline) == 0) return false;
      const auto line_time = std::chrono::microseconds(std::int64_t{queued} * 10 * 1000000 /
                                                       (baud_rate > 0 ? baud_rate : 9600));
      const auto rest = deadline - std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::max<std::chrono::steady_clock::duration>(line_time, std::chrono::microseconds(100)),
          rest));
    }
  }

  // Reads what has arrived into the receive buffer, waiting up to `timeout_ms`. A device that
  // has gone away (end of file on the tty, an I/O error, a hang-up) is lost at once.
  bool Fill(std::uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const ssize_t n = ::read(fd_, rx_, sizeof rx_);
      if (n > 0) {
        rx_begin_ = 0;
        rx_end_ = static_cast<std::size_t>(n);
        return true;
      }
      // A raw tty without data answers EAGAIN; 0 means the line was hung up.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return Lose();
      const int left = MillisecondsLeft(deadline);
      if (left == 0) return false;
      pollfd pfd{fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, left);
      if (ready == 0) return false;
      if (ready > 0 && (pfd.revents & POLLIN) == 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        return Lose();
      }
    }
  }

  int fd_;
  std::uint8_t rx_[256];
  std::size_t rx_begin_ = 0;
  std::size_t rx_end_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& device_path,
                                             std::uint32_t baud_rate) {
  const int fd = ::open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Only a terminal device is a serial port: never write a firmware image into a plain file.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // Exclusive use: the lock keeps out programs that honour it (and root, whom TIOCEXCL does not),
  // TIOCEXCL refuses every further open by other users.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto port = std::make_unique<PosixSerialPort>(fd);
  port->baud_rate = baud_rate;
  port->byte_size = 8;
  port->parity = 0;
  port->stop_bits = 0;
  if (!port->Flush() || !port->Configure()) return nullptr;
  return port;
}

std::string DevicePathForPort(std::string_view port_name) {
  return "/dev/" + std::string(port_name);
}

std::string PortUnusable(std::string_view port_name) {
  if (port_name.empty()) return "no port chosen";
  const std::string path = DevicePathForPort(port_name);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "absent";
  if (!S_ISCHR(st.st_mode)) return "not a serial port";
  if (::access(path.c_str(), R_OK | W_OK) != 0) return "no access: is the user in the dialout group?";
  return {};
}

std::string CannotOpenText(std::string_view port_name, const std::string& why) {
  return "cannot open " + DevicePathForPort(port_name) + " (" + why + ")";
}

}  // namespace quellmark

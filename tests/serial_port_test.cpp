// The POSIX serial port against a pseudo-terminal whose master side the test holds.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "serial/DeviceLink.h"
#include "serial/SerialPort.h"
#include "sim/PtyBoard.h"
#include "support/Pty.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using Clock = std::chrono::steady_clock;
using test::Pty;

// Whole milliseconds are kept and the rest is cut off: 600.9 ms counts as 600 and still meets a
// limit of 600.
long MillisecondsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(SerialPortTest, EveryRateOfTheListIsSetOnTheLine) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  // 14400, 56000 and 128000 have no standard termios speed constant, so a port that knew only
  // those constants would fail here.
  const std::uint32_t rates[] = {2400,  4800,  9600,  14400,  19200,
                                 56000, 38400, 57600, 115200, 128000};
  for (auto rate : rates) {
    auto port = SerialPort::Open(pty.path(), rate);
    ASSERT_NE(port, nullptr) << rate;
    // The rate is read back from the master side, so it shows what reached the line and not just
    // what the port object recorded.
    EXPECT_EQ(sim::LineRate(pty.master()), rate);
    EXPECT_EQ(port->baud_rate, rate);
    EXPECT_EQ(port->byte_size, 8);
    EXPECT_EQ(port->parity, 0);
    EXPECT_EQ(port->stop_bits, 0);
    // Each pass opens the same path again, and an open port refuses a second open, so the port has
    // to be closed before the next rate.
    SerialPort::Close(port);
    EXPECT_EQ(port, nullptr);
  }
}

TEST(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
  Pty pty;
  auto port = SerialPort::Open(pty.path(), 115200);
  ASSERT_NE(port, nullptr);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);  // XON, XOFF, CR, ^C, DEL included

  pty.Send(all);
  std::string received;
  std::uint8_t byte = 0;
  while (received.size() < all.size() && port->ReadByte(byte)) received += static_cast<char>(byte);
  // The loop above ends at the first read that yields nothing, so a lost byte shows up here as a
  // shorter string instead of a hang.
  EXPECT_EQ(received, all);

  ASSERT_TRUE(port->Write(reinterpret_cast<const std::uint8_t*>(all.data()), all.size()));
  EXPECT_EQ(pty.Receive(all.size()), all);
  EXPECT_EQ(pty.Receive(1, 50), "") << "nothing echoed or added";
}

TEST(SerialPortTest, OpenIsExclusiveUntilClosed) {
  Pty pty;
  auto first = SerialPort::Open(pty.path(), 9600);
  ASSERT_NE(first, nullptr);
  // Both opens come from one process, so a lock that only keeps other processes out, such as an
  // fcntl record lock, would not pass.
  EXPECT_EQ(SerialPort::Open(pty.path(), 9600), nullptr);
  SerialPort::Close(first);
  auto again = SerialPort::Open(pty.path(), 9600);
  EXPECT_NE(again, nullptr);
}

TEST(SerialPortTest, OpenFailsForWhatIsNoSerialPort) {
  test::TempDir dir;
  std::ofstream(dir / "plain") << "firmware must not land here";
  // In turn a missing name, a directory, a regular file and a character device that is no
  // terminal: being able to open the path is not enough.
  for (const std::string& path : {std::string("/dev/no-such-port"), std::string("/dev/"),
                                  (dir / "plain").string(), std::string("/dev/null")}) {
    EXPECT_EQ(SerialPort::Open(path, 9600), nullptr) << path;
  }
}

TEST(SerialPortTest, ReadByteWaitsAtMostTheReadTimeOut) {
  Pty pty;
  auto port = SerialPort::Open(pty.path(), 9600);
  ASSERT_NE(port, nullptr);
  std::uint8_t byte = 0x55;
  auto start = Clock::now();
  EXPECT_FALSE(port->ReadByte(byte));
  const long waited = MillisecondsSince(start);
  EXPECT_GE(waited, 350);
  EXPECT_LE(waited, 600);
  EXPECT_EQ(byte, 0x55) << "the output is written only when a byte arrived";

  pty.Send("Z");
  // The pause lets the byte arrive before the clock starts, so the time measured is that of a read
  // with input already waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  start = Clock::now();
  EXPECT_TRUE(port->ReadByte(byte));
  EXPECT_LT(MillisecondsSince(start), 100);
  EXPECT_EQ(byte, 'Z');
}

TEST(SerialPortTest, PurgeDiscardsPendingInput) {
  Pty pty;
  auto port = SerialPort::Open(pty.path(), 9600);
  ASSERT_NE(port, nullptr);
  pty.Send("stale");
  // All five bytes should have arrived before the purge; a late one would survive it and be read
  // in place of 'N'.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::uint8_t byte = 0;
  ASSERT_TRUE(port->ReadByte(byte));  // one byte read, the rest buffered somewhere
  // After 's' is read, "tale" is pending; if any layer kept it, the next read would give 't'.
  port->Purge();
  pty.Send("N");
  ASSERT_TRUE(port->ReadByte(byte));
  EXPECT_EQ(byte, 'N');
}

TEST(SerialPortTest, VanishedDeviceFailsWithoutHanging) {
  Pty pty;
  auto port = SerialPort::Open(pty.path(), 9600);
  ASSERT_NE(port, nullptr);
  pty.CloseMaster();
  std::uint8_t byte = 0;
  const auto start = Clock::now();
  EXPECT_FALSE(port->ReadByte(byte));
  const std::uint8_t frame[21] = {};
  // The result is left unchecked: only the return matters, and the limit below covers the read and
  // the write together.
  port->Write(frame, sizeof frame);
  EXPECT_LE(MillisecondsSince(start), 1500);
}

TEST(SerialPortTest, DeviceLinkOpensByPortName) {
  Pty pty;
  DeviceLink link;
  ASSERT_TRUE(link.Open(pty.port_name(), 57600));
  EXPECT_TRUE(link.is_open);
  EXPECT_EQ(sim::LineRate(pty.master()), 57600u);
  // The refused open asks for another rate, so a link that set up the line before checking is_open
  // would show 9600 below.
  EXPECT_FALSE(link.Open(pty.port_name(), 9600));
  EXPECT_EQ(sim::LineRate(pty.master()), 57600u) << "the open port keeps its rate";
  link.Close();
  EXPECT_FALSE(link.Open("", 9600));
  EXPECT_FALSE(link.is_open);
}

}  // namespace
}  // namespace quellmark

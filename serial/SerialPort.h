// An open serial port with fixed line settings: 8 data bits, no parity, one stop bit, no flow
// control, DTR and RTS off. Each platform provides Open and DevicePathForPort in its own file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quellmark {

class SerialPort {
 public:
  // Driver queue size in each direction.
  static constexpr std::size_t kQueueBytes = 8192;
  // A one-byte read waits at most kReadTotalMultiplierMs + kReadTotalConstantMs.
  static constexpr std::uint32_t kReadIntervalTimeoutMs = 200;
  static constexpr std::uint32_t kReadTotalMultiplierMs = 200;
  static constexpr std::uint32_t kReadTotalConstantMs = 200;
  // A write of n bytes may take kWriteTotalMultiplierMs * n + kWriteTotalConstantMs.
  static constexpr std::uint32_t kWriteTotalMultiplierMs = 20;
  static constexpr std::uint32_t kWriteTotalConstantMs = 100;

  static constexpr std::uint32_t ReadByteTimeoutMs() {
    return kReadTotalMultiplierMs * 1 + kReadTotalConstantMs;
  }
  static constexpr std::uint64_t WriteTimeoutMs(std::size_t n) {
    return std::uint64_t{kWriteTotalMultiplierMs} * n + kWriteTotalConstantMs;
  }

  // Opens and configures the port at `device_path`; nothing on any failure.
  static std::unique_ptr<SerialPort> Open(const std::string& device_path, std::uint32_t baud_rate);
  // Closes the port and empties the owner's pointer; nothing happens for an empty pointer.
  static void Close(std::unique_ptr<SerialPort>& port);

  virtual ~SerialPort() = default;

  // Discards whatever is pending in both directions.
  virtual void Purge() = 0;
  // True when all n bytes have left the port within the write time-out.
  virtual bool Write(const std::uint8_t* bytes, std::size_t n) = 0;
  // True when a byte arrived within the read time-out; `out` is written only then.
  virtual bool ReadByte(std::uint8_t& out) = 0;
  // The same within `timeout_ms` (up to the read time-out): a quick look whether anything answers.
  virtual bool ReadByteWithin(std::uint8_t& out, std::uint32_t timeout_ms) {
    (void)timeout_ms;
    return ReadByte(out);
  }

  // True once the device has gone away (a USB adapter pulled out, the line hung up): from then on
  // every read and write fails at once, and whoever waits for an answer can stop waiting.
  bool lost() const { return lost_; }

  std::uint32_t baud_rate = 0;
  std::uint8_t byte_size = 8;
  std::uint8_t parity = 0;     // no parity
  std::uint8_t stop_bits = 0;  // one stop bit

 protected:
  bool lost_ = false;
};

// The device path of a port name: "/dev/ttyUSB0" for "ttyUSB0" on POSIX, "\\.\COM3" for "COM3" on
// Windows.
std::string DevicePathForPort(std::string_view port_name);

// Why a port cannot be opened at any rate: no name, no such device, not a serial device, or no
// right to it; empty when it is there to be tried (it may still be in use).
std::string PortUnusable(std::string_view port_name);
// What the operator reads when a port cannot be opened.
std::string CannotOpenText(std::string_view port_name, const std::string& why);

}  // namespace quellmark

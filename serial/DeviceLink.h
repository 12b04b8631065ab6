// The device connection: the one open serial port of the tool, by port name, and the
// command-frame operations of the running firmware.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "serial/Clock.h"
#include "serial/SerialPort.h"

namespace quellmark {

class DeviceLink {
 public:
  using PortOpener =
      std::function<std::unique_ptr<SerialPort>(const std::string& device_path, std::uint32_t)>;

  // A closed link on the platform's serial ports and clock.
  DeviceLink();
  // A closed link whose ports come from `opener` and whose deadlines use `clock`.
  DeviceLink(PortOpener opener, Clock& clock);
  ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Exchanges give up as soon as `flag` is raised (the job is being stopped); nullptr: never.
  void SetAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }

  // True when the link was closed and the port opened; an open link is left as it is.
  bool Open(std::string_view port_name, std::uint32_t baud_rate);
  // Always 0.
  std::int32_t Close();

  // Sends one request frame and waits for a valid reply: 0 with the outputs written, or -1 when
  // none arrived before the deadline.
  std::int32_t Exchange(std::uint8_t command, std::uint16_t param1, std::uint16_t param2,
                        std::uint8_t& reply_command, std::uint16_t& reply_param1,
                        std::uint16_t& reply_param2);
  // 0 when the board answers command 0 with both parameters 0; -3 for another valid reply; -1.
  std::int32_t Ping();
  // 0 when the command is echoed within three tries; else -1 (no reply) or -2 (another command)
  // of the third try.
  std::int32_t SendCommand(std::uint8_t command, std::uint16_t param1, std::uint16_t param2);
  // Reads a version (selector 0 hardware, 2 software) with command 84, like SendCommand.
  std::int32_t Query(std::uint16_t selector, std::uint16_t& value);

  std::unique_ptr<SerialPort> port;
  std::uint8_t rx_byte = 0;
  bool is_open = false;

 private:
  bool Aborted() const { return abort_ != nullptr && abort_->load(); }

  PortOpener opener_;
  Clock* clock_;
  const std::atomic<bool>* abort_ = nullptr;
};

}  // namespace quellmark

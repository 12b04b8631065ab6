/*
 * Opens and closes the link's single port; is_open turns true only once the opener has returned a
 * port, so a failed Open can be tried again.
 */
#include "serial/DeviceLink.h"

#include <utility>

namespace quellmark {

DeviceLink::DeviceLink() : DeviceLink(&SerialPort::Open, SystemClock()) {}

// Only the clock's address is kept, so it must outlive the link.
DeviceLink::DeviceLink(PortOpener opener, Clock& clock)
    : opener_(std::move(opener)), clock_(&clock) {}

DeviceLink::~DeviceLink() {
  if (is_open && port) SerialPort::Close(port);
}

bool DeviceLink::Open(std::string_view port_name, std::uint32_t baud_rate) {
  if (is_open) return false;
  port = opener_(DevicePathForPort(port_name), baud_rate);
  if (!port) return false;
  is_open = true;
  return true;
}

std::int32_t DeviceLink::Close() {
  is_open = false;
  SerialPort::Close(port);
  return 0;
}

void SerialPort::Close(std::unique_ptr<SerialPort>& port) {
  port.reset();
}

}  // namespace quellmark

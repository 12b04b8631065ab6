// Command-frame operations of the device link.
#include "protocol/CommandFrame.h"
#include "serial/DeviceLink.h"

namespace quellmark {
namespace {

// A reply must complete within this many milliseconds of the request having left the port.
constexpr std::uint32_t kReplyDeadlineMs = 500;
constexpr int kTries = 3;

// Up to three exchanges, one right after the other, until the reply carries `expected`: 0, or the
// code of the last try: -1 (no valid reply) or -2 (a reply to another command).
template <typename ExchangeOnce>
std::int32_t RetryForEcho(ExchangeOnce exchange_once, std::uint8_t expected) {
  std::int32_t result = -1;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::uint8_t reply = 0;
    if (exchange_once(reply) != 0) {
      result = -1;
    } else if (reply == expected) {
      return 0;
    } else {
      result = -2;
    }
  }
  return result;
}

}  // namespace

std::int32_t DeviceLink::Exchange(std::uint8_t command, std::uint16_t param1, std::uint16_t param2,
                                  std::uint8_t& reply_command, std::uint16_t& reply_param1,
                                  std::uint16_t& reply_param2) {
  if (!port || Aborted() || port->lost()) return -1;
  port->Purge();
  const auto request = CommandFrame::Encode(command, param1, param2);
  port->Write(request.data(), request.size());  // a lost request shows as a missing reply
  const std::uint32_t start = clock_->TickCount();

  FrameCollector collector;
  for (;;) {
    if (port->ReadByte(rx_byte)) {
      if (auto reply = collector.Feed(rx_byte)) {
        reply_command = reply->command;
        reply_param1 = reply->param1;
        reply_param2 = reply->param2;
        return 0;
      }
    }
    if (TicksSince(start, clock_->TickCount()) > kReplyDeadlineMs || Aborted() || port->lost()) {
      return -1;
    }
  }
}

std::int32_t DeviceLink::Ping() {
  std::uint8_t command = 0;
  std::uint16_t p1 = 0;
  std::uint16_t p2 = 0;
  if (Exchange(CMD_PING, 0, 0, command, p1, p2) != 0) return -1;
  return (command == CMD_PING && p1 == 0 && p2 == 0) ? 0 : -3;
}

std::int32_t DeviceLink::SendCommand(std::uint8_t command, std::uint16_t param1,
                                     std::uint16_t param2) {
  return RetryForEcho(
      [&](std::uint8_t& reply) {
        std::uint16_t p1 = 0;
        std::uint16_t p2 = 0;
        return Exchange(command, param1, param2, reply, p1, p2);
      },
      command);
}

std::int32_t DeviceLink::Query(std::uint16_t selector, std::uint16_t& value) {
  // Every valid reply leaves its second parameter in `value`, whatever its command.
  return RetryForEcho(
      [&](std::uint8_t& reply) {
        std::uint16_t p1 = 0;
        return Exchange(CMD_QUERY, selector, 1, reply, p1, value);
      },
      CMD_QUERY);
}

}  // namespace quellmark

// The 21-byte ASCII command frame of the running firmware, the same in both directions:
//   "*ZKT," cc "," pppp "," qqqq "," hh "#"
// with a two-digit command, two four-digit parameters and the modulo-256 sum of bytes 0..17 as two
// uppercase hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quellmark {

enum Command : std::uint8_t {
  CMD_PING = 0,
  CMD_SET_BAUDRATE = 80,
  CMD_SET_PROTO = 81,
  CMD_SET_SOUND_WAVE_SPEED = 83,
  CMD_QUERY = 84,
  CMD_SET_ADDRESS_OF_PROTO16 = 85,
  CMD_SET_SOUND_WAVE_SPEED_55 = 86,
  CMD_SET_TANK_HEIGHT = 87,
  CMD_SET_FILTER = 88,
  CMD_SET_DEVICE_ID = 89,
};

// Selectors of CMD_QUERY.
inline constexpr std::uint16_t kQueryHardwareVersion = 0;
inline constexpr std::uint16_t kQuerySoftwareVersion = 2;

struct CommandFrame {
  static constexpr std::size_t kLength = 21;
  static constexpr std::size_t kSummedLength = 18;  // bytes 0..17 enter the checksum
  static constexpr std::size_t kBodyLength = 20;    // everything but the final "#"
  static constexpr std::uint8_t kStart = '*';
  static constexpr std::uint8_t kEnd = '#';

  using Bytes = std::array<std::uint8_t, kLength>;

  struct Fields {
    std::uint8_t command = 0;
    std::uint16_t param1 = 0;
    std::uint16_t param2 = 0;
  };

  // Only the lowest two digits of the command and four of each parameter travel.
  static Bytes Encode(std::uint8_t command, std::uint16_t param1, std::uint16_t param2);
  // Sum of the first 18 bytes, modulo 256.
  static std::uint8_t Checksum(const std::uint8_t* bytes);
  // True when bytes 18 and 19 are the uppercase hexadecimal checksum of bytes 0..17.
  static bool ChecksumMatches(const std::uint8_t* body);
  // Digit fields decoded as (byte - '0') per position, without further checks.
  static Fields Decode(const std::uint8_t* body);
};

// Collects a reply byte by byte. A "*" always starts over; other bytes fill the twenty body bytes
// (also before any "*"); once twenty are held, every "#" verifies them and other bytes are dropped.
class FrameCollector {
 public:
  // The decoded frame when this byte completes a frame whose checksum matches.
  std::optional<CommandFrame::Fields> Feed(std::uint8_t byte);
  // The twenty bytes collected so far (the frame without its "#" once Feed accepted it).
  const std::array<std::uint8_t, CommandFrame::kBodyLength>& body() const { return body_; }

 private:
  std::array<std::uint8_t, CommandFrame::kBodyLength> body_{};
  std::size_t index_ = 0;
};

}  // namespace quellmark

// The line settings of the Windows serial driver that the tool changes, as plain values, so that
// they can be checked on any platform.
#pragma once

#include <cstdint>

namespace quellmark {

// The flag word of the driver's device control block after the tool's changes: binary mode on;
// parity checking as `parity` says; CTS and DSR handshakes, DTR control, DSR sensitivity and RTS
// control off (mask 0x307C); abort on error on (0x4000). Every other flag (XON/XOFF among them)
// stays as the driver reported it.
constexpr std::uint32_t CommFlagWord(std::uint32_t driver_flags, std::uint8_t parity) {
  std::uint32_t flags = driver_flags | 0x0001u;
  flags = parity != 0 ? (flags | 0x0002u) : (flags & ~0x0002u);
  flags &= ~0x307Cu;
  return flags | 0x4000u;
}

}  // namespace quellmark

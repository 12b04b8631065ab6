// The Windows serial backend's settings, open to the tests.
#pragma once

#include <windows.h>

#include <cstdint>

namespace quellmark {

// Changes the device control block the driver reported as the tool's line settings require.
void ApplyLineSettings(DCB& dcb, std::uint32_t baud_rate, std::uint8_t byte_size,
                       std::uint8_t parity, std::uint8_t stop_bits);

// The flag word of a device control block (the bit fields that follow BaudRate).
std::uint32_t DcbFlagWord(const DCB& dcb);
void SetDcbFlagWord(DCB& dcb, std::uint32_t flags);

}  // namespace quellmark

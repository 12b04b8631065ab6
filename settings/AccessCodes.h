// Values of fun_log and fun_89 that unlock the event log and device-identifier programming.
// Set at build time (QUELLMARK_LOG_ACCESS_CODE, QUELLMARK_DEVICE_ID_ACCESS_CODE).
#pragma once

#include <cstdint>

namespace quellmark {

inline constexpr std::int32_t kLogAccessCode = QUELLMARK_LOG_ACCESS_CODE;
inline constexpr std::int32_t kDeviceIdAccessCode = QUELLMARK_DEVICE_ID_ACCESS_CODE;

}  // namespace quellmark

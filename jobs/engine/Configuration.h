// Writing the operator's configuration into a board that runs its firmware.
#pragma once

#include <cstdint>

#include "jobs/engine/JobContext.h"

namespace quellmark {

// The configuration's result codes (as the event log and the rows write them).
inline constexpr std::int32_t kConfigNoAnswer = -2;  // no rate answered, or the list is empty
inline constexpr std::int32_t kConfigBaudrateFailed = -3;        // command 80
inline constexpr std::int32_t kConfigProtoFailed = -4;           // command 81
inline constexpr std::int32_t kConfigSoundSpeedFailed = -6;      // command 83
inline constexpr std::int32_t kConfigSoftwareVersionFailed = -7;  // command 84, selector 2
inline constexpr std::int32_t kConfigAddressFailed = -9;         // command 85
inline constexpr std::int32_t kConfigSoundSpeed55Failed = -10;   // command 86
inline constexpr std::int32_t kConfigTankHeightFailed = -12;     // command 87
inline constexpr std::int32_t kConfigFilterFailed = -13;         // command 88
inline constexpr std::int32_t kConfigDeviceIdFailed = -14;       // command 89

// Finds the rate at which the board answers (from the last rate of the list to the first), reads
// its versions, sends the configuration commands (the job's values), advances DeviceId, saves
// and refreshes the form. 0 on success; kConfigNoAnswer when no rate answered; the code of the
// command that failed, the link then left open at the rate found; kAbandoned when the job's gate
// refused it (BeginProcedure), the port went away or the identifier counter could not be saved
// after command 89 went out.
std::int32_t RunConfiguration(JobContext& job);

}  // namespace quellmark

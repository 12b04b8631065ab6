// Writing the operator's configuration into a board that runs its firmware.
#pragma once

#include <cstdint>

#include "jobs/JobContext.h"

namespace quellmark {

// Finds the rate at which the board answers (from the last rate of the list to the first), reads
// its versions, sends the configuration commands, advances DeviceId, saves and refreshes the form.
// 0 on success; -2 when no rate answered; -3, -4, -6, -7, -9, -10, -12, -13, -14 for the command
// that failed, the link then left open at the rate found; kAbandoned (see BeginProcedure) when the
// port went away or the identifier counter could not be saved after command 89 went out.
std::int32_t RunConfiguration(JobContext& job);

}  // namespace quellmark

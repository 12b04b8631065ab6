// Putting the firmware image into a board through its boot loader.
#pragma once

#include <cstdint>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/JobContext.h"

namespace quellmark {

// The update's result codes (as the event log and the rows write them).
inline constexpr std::int32_t kUpdateTransferFailed = -1;  // a boot loader answered; the transfer failed
inline constexpr std::int32_t kUpdateNoBootLoader = -2;    // no rate answered

// Finds the rate at which the boot loader answers (from the last rate of the list to the first)
// and transfers the image there, showing "update %3d" after every block. 0 when the image and EOT
// were acknowledged; kUpdateTransferFailed (the link left open); kUpdateNoBootLoader; kAbandoned
// when the job's gate refused it (BeginProcedure: no image loaded, before the board is touched)
// or when the port went away.
std::int32_t RunUpdate(JobContext& job, FirmwareUploader& uploader);

// The progress text after a block: "update %3d" with the percentage of blocks acknowledged.
std::string UpdateProgressText(std::int32_t blocks_acked, std::int32_t block_count);

}  // namespace quellmark

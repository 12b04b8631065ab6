// Putting the firmware image into a board through its boot loader.
#pragma once

#include <cstdint>

#include "firmware/FirmwareUploader.h"
#include "jobs/JobContext.h"

namespace quellmark {

// Finds the rate at which the boot loader answers (from the last rate of the list to the first)
// and transfers the image there, showing "update %3d" after every block. 0 when the image and EOT
// were acknowledged; -1 when a boot loader answered but the transfer failed (the link left open);
// -2 when none answered; kAbandoned (see BeginProcedure) when no image is loaded, before the board
// is touched, or when the port went away.
std::int32_t RunUpdate(JobContext& job, FirmwareUploader& uploader);

// The progress text after a block: "update %3d" with the percentage of blocks acknowledged.
std::string UpdateProgressText(std::int32_t blocks_acked, std::int32_t block_count);

}  // namespace quellmark

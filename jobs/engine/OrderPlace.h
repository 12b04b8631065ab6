// A job's place in its work order: taken by its gate before its board is touched, settled by its
// ending after its row.
#pragma once

#include <cstdint>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/JobContext.h"

namespace quellmark {

// Before the job's board is touched: with an order, takes the job's place in it, with the image
// read for the job (`uploader`) checked against the order's. 0, or kAbandoned (refused: the
// order is complete or closed, the image differs, a job without the update, no operator named:
// an order's boards are traced to who programmed them).
std::int32_t TakeOrderPlace(JobContext& job, const FirmwareUploader* uploader);
// The job's row is written: its place is settled.
void SettleOrderPlace(JobContext& job, bool green);

}  // namespace quellmark

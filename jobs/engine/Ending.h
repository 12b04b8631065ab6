// A job's one ending, whatever front end ran it: the identifier it did not send settled, its row,
// its order's place after the row, the row to the line, what its port did to the page; and the
// row itself, from what the job found and how it ended. (The settings file took the versions as
// they were read and the next identifier as the counter moved, before either could be lost.)
#pragma once

#include <chrono>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/JobContext.h"
#include "jobs/engine/JobWorker.h"
#include "record/ProductionRecord.h"

namespace quellmark {

// Mode texts of the record.
inline constexpr const char* kModeUpdateAndConfig = "update+config";
inline constexpr const char* kModeConfigOnly = "config";

// The outcome text of a job's end: green, red or stopped; refused when the job was refused before
// a board was touched.
const char* OutcomeOf(const JobEnd& end, bool refused = false);
// True when the board acknowledged the job's identifier: it holds it. Decided here only.
bool IdentifierProgrammed(const JobFacts& facts);
// A new job's identity: its station, when it started, and a random part.
std::string NewJobUid(const std::string& station, std::chrono::system_clock::time_point started);

// Why a red job is red, in the operator's words, from how its last attempt ended and what the job
// found: "no board answers on COM5", "the update stopped at block 38 of 120", "the board did not
// confirm the tank height"; with the identifier that may be on the board ("DeviceId 4711 may be
// on the board"). Empty for a job that is not red.
std::string RedReason(const JobContext& job, const FirmwareUploader& uploader, const JobEnd& end);

JobRecord MakeJobRecord(const JobContext& job, const FirmwareUploader& uploader, const JobEnd& end,
                        std::chrono::system_clock::time_point ended);

// The ending of a job, in `record` (the folder's): its unsent identifier settled, its row written,
// its place in its order settled after the row (green only with its green row written), the row
// sent to the line (job.folder), and the end told to the job's progress (the station). A row that
// cannot be written leaves job.record_error and, unless the job was stopped, says so in the
// status line after the job's own text, in red: a board that is not traced is no success.
void EndJob(JobContext& job, const FirmwareUploader& uploader, const JobEnd& end,
            const ProductionRecord& record);

}  // namespace quellmark

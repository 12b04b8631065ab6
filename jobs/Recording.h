// The production record's row of a job, from what the job found and how it ended.
#pragma once

#include <chrono>

#include "firmware/FirmwareUploader.h"
#include "jobs/JobContext.h"
#include "jobs/JobWorker.h"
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

JobRecord MakeJobRecord(const JobContext& job, const FirmwareUploader& uploader, const JobEnd& end,
                        std::chrono::system_clock::time_point ended);

// Writes the row of a job that ended. A row that cannot be written leaves job.record_error and,
// unless the job was stopped, says so in the status line after the job's own text; the job's
// outcome stays as it was.
void RecordJob(JobContext& job, const FirmwareUploader& uploader, const JobEnd& end,
               const ProductionRecord& record);

}  // namespace quellmark

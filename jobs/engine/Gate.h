// A job's gate: every check made before its board is touched, made once, at the start of its
// first procedure: the form's values, the record it will be written in, the firmware image, the
// order (open, a place, its image, its values, its operator, whether its boards get an
// identifier), an identifier the operator asked for, and the identifier the board will get.
// What a job holds when its gate refuses it (a place, an identifier) is given back at once.
#pragma once

#include <cstdint>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/JobContext.h"

namespace quellmark {

// The job's gate, at the start of its first procedure, before its board is touched: every check
// made once. The form's values are taken (and the settings saved with the folder's own values);
// with `uploader` (a job that updates) the image and boot request are read; the order's place
// is taken, with its image and values; an identifier asked for is checked; the identifier is
// reserved, last. 0 when the board may be touched; kStopped; kAbandoned with job.reason and
// job.refused (the board was not touched), and nothing held: a place taken goes back.
std::int32_t AdmitJob(JobContext& job, FirmwareUploader* uploader);

// The start of both procedures: the job's gate (AdmitJob) when it has not passed it yet; kStopped
// on a stop request; else 0.
std::int32_t BeginProcedure(JobContext& job, FirmwareUploader* uploader);

}  // namespace quellmark

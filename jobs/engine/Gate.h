// A job's gate: every check made before its board is touched, made once, at the start of its
// first procedure: the form's values, the record it will be written in, the firmware image, the
// order (open, a place, its image, its values, its operator, whether its boards get an
// identifier), an identifier the operator asked for, and the identifier the board will get.
// What a job holds when its gate refuses it (a place, an identifier) is given back at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/JobContext.h"
#include "jobs/engine/Request.h"
#include "jobs/production/Folder.h"
#include "jobs/production/Form.h"

namespace quellmark {

// What a front end asks before it starts jobs, checked by the rules the gate applies to every job,
// before anything is read or written for a board: the operator as typed or scanned (a name given
// is trimmed into request.operator_name whether or not an order is worked on; on an order one is
// needed), the order open and wanting boards with no change setting a value it sets, and with
// identifier programming on a DeviceId among `changes` is the identifier asked for
// (request.wanted_id), which no board may hold unless a repeat is allowed (a bench takes new ones
// only). `order` receives the order as it stands.
RequestProblem CheckRequest(Folder& folder, JobRequest& request, const FormChanges& changes,
                            OrderRow& order);

// A bench's form, taken once for all its slots: a DeviceId typed over `shown_id` (the identifier
// the form showed as the next one) is checked as a bench asks for one, the values are taken into
// the folder's settings and saved (the keys of `order_keys` keep the folder's own), and `taken`
// is the form the slots' jobs then take their values from. Empty, or what is wrong.
std::string TakeBenchForm(Folder& folder, const FormFields& form,
                          const std::vector<std::string>& order_keys,
                          std::optional<std::uint16_t> shown_id, FormFields& taken);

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

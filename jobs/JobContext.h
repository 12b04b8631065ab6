// What a procedure of a job works on: the one settings record, the one device link, the
// operator's panel, the event log, and the stop request it gives way to.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/EventLog.h"
#include "jobs/JobWorker.h"
#include "jobs/OperatorPanel.h"
#include "serial/DeviceLink.h"
#include "serial/StopRequest.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

class FirmwareUploader;

struct JobContext {
  JobContext(DeviceSettings& settings, DeviceLink& link, OperatorPanel& panel, EventLog& log,
             StopRequest& stop)
      : settings(settings), link(link), panel(panel), log(log), stop(stop) {}

  DeviceSettings& settings;
  DeviceLink& link;
  OperatorPanel& panel;
  EventLog& log;
  StopRequest& stop;
  // Why the last procedure gave up for good (kAbandoned), in the operator's words.
  std::string reason;
};

// Records `reason` and returns kAbandoned.
std::int32_t Abandon(JobContext& job, std::string reason);

// The start of both procedures: takes the form into the settings and saves them. kAbandoned when
// this process may not program identifiers here (another one holds the folder's counter), when a
// form value does not fit, or when the settings cannot be saved while identifiers are programmed
// (or the settings file could not be read); kStopped; else 0.
std::int32_t BeginProcedure(JobContext& job);

// Moves the identifier counter on by one, saves the settings and, unless a stop is requested,
// shows them in the form. False when they could not be saved; when the identifier went to the
// board (`identifier_sent`), the reason is then recorded and, unless a stop is requested, shown to
// the operator as a message.
bool AdvanceDeviceId(JobContext& job, bool identifier_sent);

// Abandons the procedure when the link's port has gone away (the adapter pulled out); the link is
// closed. 0 otherwise.
std::int32_t AbandonIfPortGone(JobContext& job, const std::string& port_name);

// The worker's procedures for a front end: the update with `uploader`, the configuration, and the
// reason of an abandoned attempt.
JobProcedures ProceduresFor(JobContext& job, FirmwareUploader& uploader);

}  // namespace quellmark

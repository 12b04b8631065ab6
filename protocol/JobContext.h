// What a procedure of a job works on: the one settings record, the one device link, the
// operator's panel, the event log, and the stop request it gives way to.
#pragma once

#include <cstdint>

#include "jobs/EventLog.h"
#include "jobs/OperatorPanel.h"
#include "serial/DeviceLink.h"
#include "serial/StopRequest.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

struct JobContext {
  DeviceSettings& settings;
  DeviceLink& link;
  OperatorPanel& panel;
  EventLog& log;
  StopRequest& stop;
};

// Returned by a procedure that gave way to a stop request. Nobody reports it: once a stop is
// requested, the worker touches nothing any more.
inline constexpr std::int32_t kStopped = -1000;

}  // namespace quellmark

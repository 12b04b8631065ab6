// What a front end asks of a station before it starts jobs: the work order, who runs the
// station, an identifier of the operator's choice, and the form's changes that go with it. The
// gate checks it (CheckRequest) when it is asked, so that a front end can say at once what is
// wrong, and again, by the same rules, for every job before its board is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/production/Identifiers.h"
#include "record/OrderTypes.h"

namespace quellmark {

// What the jobs started next work on, beside the form; each job takes it as it starts.
struct JobRequest {
  std::string work_order;     // none when empty
  std::string operator_name;  // who runs the station, as typed or scanned
  // `run --set DeviceId=N`: the identifier asked for, and whether a repeat is allowed.
  std::optional<std::uint16_t> wanted_id;
  bool reuse_allowed = false;
  // The window: the identifier its form showed as the next one. A form that holds another asks
  // for that one (the operator is asked when a board may hold it).
  std::optional<std::uint16_t> shown_id;
  // Who asks for an identifier of their choice: one job, or a bench (new identifiers only).
  WantedBy who = WantedBy::kRun;
};

// The form's fields a front end changes before its jobs (key, value), as `--set` gives them.
using FormChanges = std::vector<std::pair<std::string, std::string>>;

struct RequestProblem {
  std::string text;    // empty: the jobs may start
  bool usage = false;  // what was asked is wrong (rather than the order: closed, complete, unknown)
};

}  // namespace quellmark

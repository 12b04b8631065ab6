// An identifier an operator asks for (`run --set DeviceId=N`, `bench --set DeviceId=N`, a typed
// DeviceId in either window): whether a board may hold it already, decided here once for every
// front end. How the operator says that it may be programmed all the same differs: `run` takes
// --reuse-id, the window asks, a bench hands out new identifiers only.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/production/Folder.h"

namespace quellmark {

// What an identifier asked for is, against the folder's record and its counter.
struct WantedAnswer {
  enum class Kind {
    kFree,        // no board can hold it
    kRepeat,      // a board may hold it (`why`): programmed again only when the operator says so
    kOnALine,     // on a line the identifiers come from the line's counter alone
    kUnreadable,  // the record could not be read (`why`)
  };
  Kind kind = Kind::kFree;
  std::string why;
  // kRepeat: it went to a board before (rather than standing below the counter).
  bool went_to_a_board = false;
  // The highest identifier the folder handed out; -1 without any.
  std::int64_t highest = -1;
};
// `counter`: where the folder's counter stands (the settings file's DeviceId before the request
// changed it, the one the window showed). A board may hold an identifier that went to one, and one
// below the counter and above all the record holds (the record cannot tell: a record lost or begun
// late, but the counter was there).
WantedAnswer WantedIdentifier(const ProductionRecord& record, bool on_a_line,
                              std::uint16_t wanted, std::int64_t counter);

// Who asks for an identifier of their choice: one job (`run --set DeviceId=N`), or a bench
// (`bench --set DeviceId=N`, a bench window's form), which hands out new identifiers only.
enum class WantedBy { kRun, kBench };

// Why an identifier asked for may not be programmed, in the command line's and the bench
// window's words; empty when it may. `reuse`: a repeat was allowed (run --reuse-id). A bench takes
// none a board may hold and none not above the highest handed out.
struct WantedProblem {
  std::string text;
  bool usage = true;  // false: the record could not be read
};
WantedProblem WantedIdentifierProblem(const Folder& folder, std::uint16_t wanted, bool reuse,
                                      WantedBy who, std::int64_t counter);

}  // namespace quellmark

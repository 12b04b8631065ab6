// An identifier an operator asks for (`run --set DeviceId=N`, `bench --set DeviceId=N`, a bench
// window's form): whether it may be programmed, decided here for every front end.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/folder/Folder.h"

namespace quellmark {

// Who asks for an identifier of their choice: one job (`run --set DeviceId=N`), or a bench
// (`bench --set DeviceId=N`, a bench window's form), which hands out new identifiers only.
enum class WantedBy { kRun, kBench };

// Why an identifier an operator asks for may not be programmed; an empty text when it may.
// `reuse`: a repeat was allowed (a run only). `counter`: the settings file's DeviceId before the
// request changed it. A bench takes none that went to a board, none below the highest handed out
// and none below the settings file's counter; a run takes one below that counter (and above what
// the record holds) only as a repeat. On a line none is taken.
struct WantedProblem {
  std::string text;
  bool usage = true;  // false: the record could not be read
};
WantedProblem WantedIdentifierProblem(const Folder& folder, std::uint16_t wanted, bool reuse,
                                      WantedBy who, std::int64_t counter);

}  // namespace quellmark

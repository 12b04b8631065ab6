// The one way a process of any front end (the window, `run`, `bench`) sets up where its
// identifiers come from and where its rows go: the folder's counter, or the line named in the
// settings file's [Line] section.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jobs/IdentifierCounter.h"
#include "jobs/Line.h"
#include "jobs/Orders.h"
#include "record/line/LineDatabase.h"
#include "record/ProductionRecord.h"
#include "settings/DeviceSettings.h"
#include "settings/LineSettings.h"

namespace quellmark {

struct IdentifierSetup {
  LineSettings line_settings;
  // The line's database, when the folder names a usable one: rows go there too.
  std::unique_ptr<LineDatabase> line;
  // With identifier programming on: where the jobs take them (a NoIdentifiers, saying why, when
  // none may be had). Empty with programming off.
  std::unique_ptr<IdentifierSource> ids;
  // Where the work orders are kept: the line's, or the folder's record.
  std::unique_ptr<OrderBook> orders;
  // The order the settings file names ([Bench] order=), which every job of this folder works
  // on; and why none may start on it now (unknown, closed, complete), empty when they may.
  std::string work_order;
  std::string order_problem;
  OrderRow order;  // the order as it stood then
  // The line's identifiers, when `ids` are those.
  LineIdentifiers* line_ids = nullptr;
  // Why this folder's jobs may not program identifiers (or, for a [Line] section that cannot be
  // used, not run on the line at all); empty when they may.
  std::string problem;
  // What the operator is told at start-up besides.
  std::vector<std::string> notes;

  // Gives the line's block back (a clean end); once.
  void End();
  // Sets `job` to work on `work_order` (from `orders`).
  void WorkOnOrder(JobContext& job) const;
};

// The name this folder's rows and identifier blocks carry: [Bench] station, or the host name.
std::string StationOf(const DeviceSettings& settings);

// Asks the operator whether this folder's bench is here now (a folder found on another computer
// or in another folder than its record was made in); true for yes.
using MovedHereQuestion = std::function<bool(const std::string& question)>;

// Reads [Line]; with identifier programming on (the counter lock held), settles what processes
// that died left in the ledger and takes up the folder's or the line's identifiers. Once a
// folder has taken identifiers from a line, they come from the line or not at all. A folder
// without a line found away from its record's home is a second counter: it hands out none until
// `moved_here` says that this is the bench now (the move is then noted in the record); without
// a question to ask, it hands out none.
IdentifierSetup OpenIdentifiers(DeviceSettings& settings, const ProductionRecord& record,
                                const std::string& station,
                                const MovedHereQuestion& moved_here = {});

// Who asks for an identifier of their choice: one job (`run --set DeviceId=N`), or a bench
// (`bench --set DeviceId=N`, a bench window's form), which hands out new identifiers only.
enum class WantedBy { kRun, kBench };

// Why an identifier an operator asks for may not be programmed; an empty text when it may.
// `reuse`: a repeat was allowed (a run only). `counter`: the settings file's DeviceId before the
// request changed it. A bench takes none that went to a board, none below the highest handed out
// and none below the settings file's counter; a run takes one below that counter (and above what
// the record holds) only as a repeat.
struct WantedProblem {
  std::string text;
  bool usage = true;  // false: the record could not be read
};
WantedProblem WantedIdentifierProblem(const IdentifierSetup& setup, const ProductionRecord& record,
                                      std::uint16_t wanted, bool reuse, WantedBy who,
                                      std::int64_t counter);

}  // namespace quellmark

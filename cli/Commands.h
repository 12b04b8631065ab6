// The commands of quellmark-cli that have files of their own, and what they share with main.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/Identifiers.h"
#include "jobs/Line.h"
#include "record/line/LineDatabase.h"
#include "record/ProductionRecord.h"
#include "record/Text.h"
#include "serial/PortDiscovery.h"
#include "settings/DeviceSettings.h"
#include "settings/LineSettings.h"

namespace quellmark {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// A cell of a printed table: `text` filled with spaces to `width` characters.
std::string Pad(std::string text, std::size_t width);

// A --set value: decimal digits only, within what its field carries to a board.
bool IsFieldValue(const std::string& key, const std::string& value);
// Checks every --set: it names a form field and a value it can take. 0, or the usage exit code
// after saying what is wrong.
int ParseSets(const std::vector<std::string>& sets,
              std::vector<std::pair<std::string, std::string>>& changes);

// True when a job may run on the working directory's settings: they could be read and, with
// identifier programming on, this process holds the folder's counter. Otherwise says why (`what`
// names what does not run: "job", "bench").
bool SettingsUsable(DeviceSettings& settings, const char* what);

// `order new NAME --quantity N --image FILE --set KEY=VALUE ...`.
struct OrderArgs {
  std::string name;
  std::int64_t quantity = 0;
  std::string image;
  std::vector<std::string> sets;
};
int OrderNew(const OrderArgs& args);
// `order list`: every order, with its boards green of its quantity.
int OrderList();
// `order report NAME [--html FILE]`: what the order came to; the printable document in FILE.
int OrderReportCommand(const std::string& name, const std::string& html_file);
// `order close NAME` (`open`: false) and `order reopen NAME`.
int OrderSetState(const std::string& name, bool open);
// The order a run or a bench works on (--order NAME, none when empty): it must be open and want
// boards, no --set may change a value it sets, and --operator must name who works on it (a name
// given is trimmed as a scanner's is). 0 with `order` set (its count said on standard error), or
// the exit code after saying why not.
int UseOrder(IdentifierSetup& setup, const ProductionRecord& record, const std::string& name,
             const std::vector<std::pair<std::string, std::string>>& changes,
             std::string& operator_name, std::optional<OrderRow>& order);

struct BenchArgs {
  std::vector<std::string> ports;
  std::string work_order;
  std::string operator_name;
  bool only_config = false;
  std::vector<std::string> sets;
  int rounds = 0;  // 0: ask after every round
  bool moved_here = false;
};
// `bench`: one job per port at the same time, round after round.
int RunBench(BenchArgs args);

// The folder's identifiers and line for run and bench (OpenIdentifiers), saying on standard error
// what the operator must know. False, after saying why, when they cannot be used. `moved_here`:
// the operator said that this folder's bench is here now (--moved-here).
bool OpenLine(DeviceSettings& settings, const ProductionRecord& record, IdentifierSetup& setup,
              bool moved_here = false);
// Sends what waits for the line; says so on standard error when it cannot.
void SendToLine(IdentifierSetup& setup, const ProductionRecord& record);
// SendToLine, then gives the block back.
void CloseLine(IdentifierSetup& setup, const ProductionRecord& record);
// Gives the line's block back however a command leaves once the line is open (a refusal, an
// error): a block is left "in use" only by a process that died in a job.
struct LineBlockBack {
  IdentifierSetup& setup;
  ~LineBlockBack() { setup.End(); }
};
// A --set DeviceId=N before a job (WantedIdentifierProblem, `counter` the settings file's
// DeviceId): refused on a line, and for an identifier a board holds or may hold unless `reuse`
// allows it. 0, or the usage exit code after saying why.
int CheckWantedIdentifier(const IdentifierSetup& setup, const ProductionRecord& record,
                          std::uint16_t wanted, bool reuse, WantedBy who, std::int64_t counter);
// `line status`.
int LineStatus();
// `line init --first N`: seeds a new line's counter.
int LineInit(std::int64_t first);
// `line recover`: the way back after the line's server went back in time (restored, recreated):
// this folder's whole part of the line's record is sent again, the counter moves above every
// identifier this folder holds, and the line's halt is lifted. Run in every bench's folder.
int LineRecover();

struct RecordsArgs {
  bool line = false;  // the line's database instead of this folder's record
  bool csv = false;
  bool summary = false;  // per day, station and port
  bool local = false;    // times in local time
  std::optional<std::int64_t> device_id;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::string outcome;
  std::string port;
  std::string station;
  std::string work_order;
  std::string operator_name;
  bool gaps = false;  // only rows with a gap
};
// `records`: the production record's rows.
int PrintRecords(const RecordsArgs& args);

struct ServeArgs {
  std::string listen = "127.0.0.1:8080";  // HOST:PORT
  std::vector<std::string> host_names;
  bool trusted_network = false;
  std::string certificate;
  std::string key;
};
// `serve`: the line's web page, read-only; signed in when the folder has a viewers' file.
int Serve(const ServeArgs& args);
// `serve-password`: sets (or with `remove`, removes) the viewers' password, read from the
// terminal without echo, or as one line from standard input.
int ServePassword(bool remove);
// `serve-token NAME`: a new token for a factory system reading the API, printed once; `remove`
// takes it away.
int ServeToken(const std::string& name, bool remove);

}  // namespace quellmark

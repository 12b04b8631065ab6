// The production record: one row per job (window, `run` and `bench` alike) in an SQLite database
// in the working directory. Written in WAL mode with full synchronisation, one transaction per
// row, so that several processes may add rows to the same file and a killed process loses none
// that was written. The file carries its schema version; older files are brought up to date.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/RecordQuery.h"
#include "record/StationState.h"

namespace quellmark {

inline constexpr const char* kRecordFileName = "production.sqlite";
// The schema this program writes (kept in the file's user_version).
inline constexpr int kRecordSchemaVersion = 5;

// Outcomes of a job: the colour the status line ended in, or stopped by the operator.
inline constexpr const char* kOutcomeGreen = "green";
inline constexpr const char* kOutcomeRed = "red";
inline constexpr const char* kOutcomeStopped = "stopped";
// Refused before any board was touched (a form value, a repeat not allowed): no board's row.
inline constexpr const char* kOutcomeRefused = "refused";
// The process ended in the job (killed, a power cut): the row was written by the next process,
// from the identifier ledger, because a board holds the job's identifier.
inline constexpr const char* kOutcomeKilled = "killed";
// What became of the identifier of a row.
inline constexpr const char* kIdProgrammed = "programmed";  // the board holds it
inline constexpr const char* kIdGap = "gap";                // passed over, never handed out again

// The states of an identifier in the folder's ledger (table identifiers). Every identifier a job
// takes is entered there before it can reach a board, and settled when the job ends, or by the
// next process that takes the folder's counter when the job's process died.
inline constexpr const char* kLedgerTaken = "taken";      // this job's; not sent yet
inline constexpr const char* kLedgerSending = "sending";  // command 89 may be on its way
inline constexpr const char* kLedgerReturned = "returned";  // never left the tool; not counted
// ...and kIdProgrammed, kIdGap as in the rows.
// Why an identifier is a gap.
inline constexpr const char* kGapNotSent = "not sent";
inline constexpr const char* kGapKilled = "maybe sent: the job was killed";
inline constexpr const char* kGapStopped = "maybe sent: the job was stopped";
inline constexpr const char* kGapNoAnswer = "board did not answer";

// The configuration values a job writes, by settings key, in the order they go to a board.
inline constexpr const char* kRecordedSettings[] = {
    "baudrate", "proto", "sound_wave_speed", "addressOfProto16", "sound_wave_speed_55",
    "tank_height", "filter"};

// The columns of a row, in the order of the table, and how each is stored.
enum class ColumnType { kText, kInteger, kReal };
struct RecordColumn {
  const char* name;
  ColumnType type;
};
inline constexpr RecordColumn kRecordColumns[] = {
    {"uid", ColumnType::kText},
    {"started", ColumnType::kText},
    {"ended", ColumnType::kText},
    {"station", ColumnType::kText},
    {"port", ColumnType::kText},
    {"mode", ColumnType::kText},
    {"image_name", ColumnType::kText},
    {"image_size", ColumnType::kInteger},
    {"image_sha256", ColumnType::kText},
    {"boot_rate", ColumnType::kInteger},
    {"firmware_rate", ColumnType::kInteger},
    {"hw_version", ColumnType::kInteger},
    {"sw_version", ColumnType::kInteger},
    {"baudrate", ColumnType::kInteger},
    {"proto", ColumnType::kInteger},
    {"sound_wave_speed", ColumnType::kInteger},
    {"addressOfProto16", ColumnType::kInteger},
    {"sound_wave_speed_55", ColumnType::kInteger},
    {"tank_height", ColumnType::kInteger},
    {"filter", ColumnType::kInteger},
    {"device_id", ColumnType::kInteger},
    {"device_id_state", ColumnType::kText},
    {"gaps", ColumnType::kText},
    {"outcome", ColumnType::kText},
    {"update_results", ColumnType::kText},
    {"config_results", ColumnType::kText},
    {"status", ColumnType::kText},
    {"attempts", ColumnType::kInteger},
    {"duration_s", ColumnType::kReal},
    // Since schema 3.
    {"id_note", ColumnType::kText},        // a repeat, or why the identifier is a gap
    {"phase", ColumnType::kText},          // how far the job got: update, config, done
    {"blocks_acked", ColumnType::kInteger},  // image blocks the board acknowledged
    {"tool_version", ColumnType::kText},
};
// The columns of the first schema; the later ones follow them.
inline constexpr std::size_t kRecordColumnsOfFirstSchema = 29;
inline constexpr std::size_t kRecordColumnCount = std::size(kRecordColumns);

// A row's values as text by kRecordColumns; nothing is NULL.
using RecordValues = std::vector<std::optional<std::string>>;

struct JobRecord {
  std::string uid;      // the row's identity, unique across stations
  std::string started;  // UTC, ISO 8601
  std::string ended;
  std::string station;  // host name
  std::string port;
  std::string mode;  // "update+config" or "config"
  std::optional<std::string> image_name;
  std::optional<std::int64_t> image_size;
  std::optional<std::string> image_sha256;
  std::optional<std::int64_t> boot_rate;      // where the boot loader answered
  std::optional<std::int64_t> firmware_rate;  // where the firmware answered
  std::optional<std::int64_t> hw_version;
  std::optional<std::int64_t> sw_version;
  // Configuration values the board acknowledged, by settings key.
  std::map<std::string, std::int64_t> written;
  std::optional<std::int64_t> device_id;
  std::string device_id_state;  // kIdProgrammed, kIdGap, or empty without an identifier
  std::string gaps;             // further identifiers passed over in the job: "120,121"
  std::string outcome;
  std::string update_results;  // result codes of the attempts: "-2,-2,0"
  std::string config_results;
  std::string status;  // the last status text
  std::int64_t attempts = 0;
  double duration_s = 0;
  std::string id_note;
  std::string phase;
  std::optional<std::int64_t> blocks_acked;
  std::string tool_version;
  // The row waits to be sent to the line's database as well.
  bool for_line = false;
};

// The values of a row, by kRecordColumns.
RecordValues ValuesOf(const JobRecord& row);
// The columns a scan of `filter` reads, as SQL: those of its list that are record columns, in the
// record's order, or every column.
std::string ScanColumns(const RecordFilter& filter);

// Rows as text, by column, for printing; SQL NULL is nothing.
struct RecordTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;

  // The value of `column` in row `row`; nothing for NULL or an unknown column.
  std::optional<std::string> Get(std::size_t row, std::string_view column) const;
};

// What the boards whose jobs ended since a moment came to: green and red (a stopped or refused
// job did not end with its board and is counted in neither).
struct BoardCounts {
  std::int64_t green = 0;
  std::int64_t red = 0;
};

// The folder's block of identifiers from the line's counter: next..last are still to be handed
// out. `in_use` is set while a process hands them out; a block found in use by a process that
// starts was left by one that died.
struct LineBlock {
  std::int64_t first = 0;
  std::int64_t last = -1;
  std::int64_t next = 0;
  bool in_use = false;
  // Who holds the block on the line's server: a token that changes at every claim, so that a copy
  // of this folder (a cloned bench PC, a restored backup) cannot hand out the same identifiers.
  std::string holder;

  bool empty() const { return next > last; }
  std::int64_t left() const { return empty() ? 0 : last - next + 1; }
};

// A run of identifiers that will never be handed out, waiting to be sent to the line.
struct LineGap {
  std::string uid;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::string station;
  std::string noted;  // UTC
  std::string reason;
};

// A job's request for an identifier.
struct IdentifierTake {
  std::string job_uid;
  std::string station;
  std::string port;
  // The identifier the operator asked for; nothing: the next one.
  std::optional<std::uint16_t> wanted;
  // The operator agreed to program `wanted` again although a board holds it.
  bool reuse_allowed = false;
  // Folder: the settings' counter; the next identifier is never below it.
  std::int64_t floor = 0;
};

// Where an identifier went before: the row of its job (0 when the job left none) and when.
struct HeldIdentifier {
  std::int64_t row = 0;
  std::string when;  // UTC
  std::string state;
};

class ProductionRecord {
 public:
  explicit ProductionRecord(std::filesystem::path file = kRecordFileName);

  // Adds one row in a transaction of its own, creating or updating the file's schema first.
  // Empty on success, else why the row was not written.
  std::string Add(const JobRecord& row) const;
  // The rows that pass `filter`, oldest end first. Empty on success, else why not.
  std::string Read(const RecordFilter& filter, RecordTable& table) const;
  // The rows of `filter`, ended first first, handed to `row` one at a time; `columns` names
  // their values.
  std::string Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                   const RowSink& row) const;

  // The line's side of the record. Each returns empty on success, else why not.
  // Rows that wait to be sent to the line, oldest first, with the columns of kRecordColumns.
  std::string ReadWaiting(RecordTable& table) const;
  // The row `uid` has arrived on the line.
  std::string MarkSent(const std::string& uid) const;
  // The folder's block (an empty one when there is none), and its replacement.
  std::string LoadBlock(LineBlock& block) const;
  std::string StoreBlock(const LineBlock& block) const;
  // Hands out the block's next identifier, entered in the ledger for `take`'s job in the same
  // transaction: nothing when the block is used up.
  std::string TakeIdentifier(const IdentifierTake& take, std::optional<std::uint16_t>& id) const;
  // Stores a fresh block reserved on the line under request `token` and forgets the request, in
  // one transaction.
  std::string StoreNewBlock(const LineBlock& block, const std::string& token) const;
  // Block requests sent to the line under a token, and not known to have come back.
  std::string NoteBlockRequest(const std::string& token) const;
  std::string ReadBlockRequests(std::vector<std::string>& tokens) const;
  // A request resolved: the blocks the line gave it (if any) become gaps, in one transaction.
  std::string ResolveBlockRequest(const std::string& token, const std::vector<LineGap>& gaps) const;
  // The rest of the block becomes `gap` and the block is used up, in one transaction.
  std::string RetireBlock(const LineGap& gap) const;
  // True when this folder has taken identifiers from a line (its record holds a line's block).
  std::string JoinedLine(bool& joined) const;

  // The folder's identifier ledger. Each returns empty on success, else why not.
  // The next identifier of the folder's own counter: above every one the ledger holds, never
  // below `floor`; 65536 when none is left.
  std::string NextFolderIdentifier(std::int64_t floor, std::int64_t& next) const;
  // The highest identifier the ledger holds; -1 without any.
  std::string HighestIdentifier(std::int64_t& highest) const;
  // Takes `take.wanted` or the next identifier of the folder's counter for `take`'s job, in one
  // transaction. Nothing with an empty result when none is left. When `wanted` went to a board
  // before, `held` says where it went: the identifier is taken only when reuse was allowed.
  std::string TakeFolderIdentifier(const IdentifierTake& take, std::optional<std::uint16_t>& id,
                                   std::optional<HeldIdentifier>& held) const;
  // Where `id` went before, when it did.
  std::string FindHeld(std::uint16_t id, std::optional<HeldIdentifier>& held) const;
  // Moves the job's entry to `state` (kLedgerSending, kIdProgrammed, kIdGap) with `reason`.
  std::string MarkIdentifier(const std::string& job_uid, std::uint16_t id, const char* state,
                             const std::string& reason = {}) const;
  // The job ends without having sent its identifier: it goes back (the line's, unless it is the
  // block's last one taken, becomes a "not sent" gap there).
  std::string ReturnIdentifier(const std::string& job_uid, std::uint16_t id,
                               const std::string& station) const;
  // Settles what processes that died left in the ledger: a sent identifier becomes a gap ("maybe
  // sent"), one not yet sent goes back (a line's: a "not sent" gap), and one a board acknowledged
  // whose job left no row gets a row of its own (outcome "killed"). Called by the process that
  // has just taken the folder's counter. `settled` counts the entries.
  std::string SettleLeftovers(const std::string& station, int& settled) const;
  // The boards of the jobs that ended at or after `since_utc` (ISO 8601, as the rows hold it).
  std::string CountBoards(const std::string& since_utc, BoardCounts& counts) const;
  // The rates at which the boot loader and the firmware of `port`'s latest green jobs answered; 0
  // where none did.
  std::string LastRates(const std::string& port, std::int32_t& boot_rate,
                        std::int32_t& firmware_rate) const;
  // The ledger, oldest first (device_id, state, reason, job_uid, station, port, source, repeat_of).
  std::string ReadLedger(RecordTable& table) const;
  // Notes identifiers that are never handed out, and the gaps still to be sent to the line.
  std::string AddGap(const LineGap& gap) const;
  std::string ReadWaitingGaps(std::vector<LineGap>& gaps) const;
  std::string MarkGapSent(const std::string& uid) const;
  // A row (or gap) the line refused for good: set aside with the reason, so that what follows it
  // is still sent.
  std::string SetAside(const std::string& uid, bool gap, const std::string& reason) const;
  // What was set aside, one line each: "row <uid>: <reason>".
  std::string ReadSetAside(std::vector<std::string>& lines) const;
  // Rows and gaps that wait for the line.
  std::string CountWaiting(std::int64_t& rows, std::int64_t& gaps) const;

  // What the folder's ports are doing now: one row per station and port, replaced by each write.
  std::string PutStation(const StationState& state) const;
  std::string ReadStations(StationStates& states) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace quellmark

// A job's row in the production record, as the folder's record (SQLite) and the line's database
// (ODBC) both keep it: its columns and their order, the outcomes, and rows read back as text.
// How rows are stored and read is each database's own (record/folder, record/line).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/RecordQuery.h"

namespace quellmark {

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
// Why an identifier is a gap (a row's id_note, a ledger entry's reason, a line gap's reason).
inline constexpr const char* kGapNotSent = "not sent";
inline constexpr const char* kGapKilled = "maybe sent: the job was killed";
// The last status of the row of a job whose process ended in it.
inline constexpr const char* kStatusKilled = "the process ended in the job";
// On a line, a job whose bench stopped telling the line anything while it ran (killed, without
// power or network): its row comes when its folder starts again.
inline constexpr const char* kStatusBenchSilent = "its bench went silent in the job";
inline constexpr const char* kGapBenchSilent = "maybe sent: its bench went silent in the job";
inline constexpr const char* kGapStopped = "maybe sent: the job was stopped";
inline constexpr const char* kGapNoAnswer = "board did not answer";

// The configuration values a job writes, by settings key, in the order they go to a board.
inline constexpr const char* kRecordedSettings[] = {
    "baudrate",    "proto", "sound_wave_speed", "addressOfProto16", "sound_wave_speed_55",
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
    {"id_note", ColumnType::kText},          // a repeat, or why the identifier is a gap
    {"phase", ColumnType::kText},            // how far the job got: update, config, done
    {"blocks_acked", ColumnType::kInteger},  // image blocks the board acknowledged
    {"tool_version", ColumnType::kText},
    // Since the folder's schema 7 and the line's 7: the work order and the operator.
    {"work_order", ColumnType::kText},
    {"operator_name", ColumnType::kText},
};
// The columns of the first schema; the later ones follow them.
inline constexpr std::size_t kRecordColumnsOfFirstSchema = 29;
// The columns before the work order's came.
inline constexpr std::size_t kRecordColumnsBeforeOrders = 33;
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
  std::string work_order;     // empty: the job worked on no order
  std::string operator_name;  // who ran the bench; empty when nobody said
  // The row waits to be sent to the line's database as well.
  bool for_line = false;
};

// The values of a row, by kRecordColumns.
RecordValues ValuesOf(const JobRecord& row);
// The columns a scan of `filter` reads, as SQL: those of its list that are record columns, in the
// record's order, or every column.
std::string ScanColumns(const RecordFilter& filter);
// The same columns by name, as every scan names them (whatever case a server gives them).
std::vector<std::string> ScanColumnNames(const RecordFilter& filter);
// The one order of every scan, the folder's and the line's alike: by end, then by uid (compared
// byte by byte in both), so that the two exports of the same rows are the same. `filtered`: the
// rows were found by a filter's index and are then put in order (SQLite is told so).
enum class ScanDialect { kSqlite, kLine };
std::string ScanOrder(ScanDialect dialect, bool filtered);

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
  // Killed in their jobs after their boards may have taken an identifier: not red, boards to
  // check.
  std::int64_t check = 0;
};

}  // namespace quellmark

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

namespace quellmark {

inline constexpr const char* kRecordFileName = "production.sqlite";
// The schema this program writes (kept in the file's user_version).
inline constexpr int kRecordSchemaVersion = 2;

// Outcomes of a job: the colour the status line ended in, or stopped by the operator.
inline constexpr const char* kOutcomeGreen = "green";
inline constexpr const char* kOutcomeRed = "red";
inline constexpr const char* kOutcomeStopped = "stopped";
// What became of the identifier of a row.
inline constexpr const char* kIdProgrammed = "programmed";  // the board holds it
inline constexpr const char* kIdGap = "gap";                // passed over, never handed out again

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
};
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
  // The row waits to be sent to the line's database as well.
  bool for_line = false;
};

// The values of a row, by kRecordColumns.
RecordValues ValuesOf(const JobRecord& row);

// Rows as text, by column, for printing; SQL NULL is nothing.
struct RecordTable {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;

  // The value of `column` in row `row`; nothing for NULL or an unknown column.
  std::optional<std::string> Get(std::size_t row, std::string_view column) const;
};

struct RecordFilter {
  std::optional<std::int64_t> device_id;  // rows that programmed or passed over this identifier
  std::string since;                      // rows that started at or after this UTC time
};

// The folder's block of identifiers from the line's counter: next..last are still to be handed
// out. `in_use` is set while a process hands them out; a block found in use by a process that
// starts was left by one that died.
struct LineBlock {
  std::int64_t first = 0;
  std::int64_t last = -1;
  std::int64_t next = 0;
  bool in_use = false;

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

// Checks and normalises a --since value: YYYY-MM-DD, optionally followed by T or a space and
// HH:MM[:SS]. Nothing when it is not one.
std::optional<std::string> NormaliseSince(std::string_view text);

class ProductionRecord {
 public:
  explicit ProductionRecord(std::filesystem::path file = kRecordFileName);

  // Adds one row in a transaction of its own, creating or updating the file's schema first.
  // Empty on success, else why the row was not written.
  std::string Add(const JobRecord& row) const;
  // The rows that pass `filter`, oldest end first. Empty on success, else why not.
  std::string Read(const RecordFilter& filter, RecordTable& table) const;

  // The line's side of the record. Each returns empty on success, else why not.
  // Rows that wait to be sent to the line, oldest first, with the columns of kRecordColumns.
  std::string ReadWaiting(RecordTable& table) const;
  // The row `uid` has arrived on the line.
  std::string MarkSent(const std::string& uid) const;
  // The folder's block (an empty one when there is none), and its replacement.
  std::string LoadBlock(LineBlock& block) const;
  std::string StoreBlock(const LineBlock& block) const;
  // Hands out the block's next identifier in one transaction: nothing when the block is used up.
  std::string TakeIdentifier(std::optional<std::uint16_t>& id) const;
  // Notes identifiers that are never handed out, and the gaps still to be sent to the line.
  std::string AddGap(const LineGap& gap) const;
  std::string ReadWaitingGaps(std::vector<LineGap>& gaps) const;
  std::string MarkGapSent(const std::string& uid) const;
  // Rows and gaps that wait for the line.
  std::string CountWaiting(std::int64_t& rows, std::int64_t& gaps) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace quellmark

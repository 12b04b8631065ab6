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
inline constexpr int kRecordSchemaVersion = 1;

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
};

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

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace quellmark

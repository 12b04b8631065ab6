#include "record/ProductionRecord.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <thread>

namespace quellmark {
namespace {

// How long a writer waits for another process's transaction before it gives up.
constexpr int kBusyTimeoutMs = 15000;

// The schema, step by step: step n brings a file from version n to n + 1.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE jobs (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  started TEXT NOT NULL,
  ended TEXT NOT NULL,
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  mode TEXT NOT NULL,
  image_name TEXT,
  image_size INTEGER,
  image_sha256 TEXT,
  boot_rate INTEGER,
  firmware_rate INTEGER,
  hw_version INTEGER,
  sw_version INTEGER,
  baudrate INTEGER,
  proto INTEGER,
  sound_wave_speed INTEGER,
  addressOfProto16 INTEGER,
  sound_wave_speed_55 INTEGER,
  tank_height INTEGER,
  filter INTEGER,
  device_id INTEGER,
  device_id_state TEXT,
  gaps TEXT NOT NULL DEFAULT '',
  outcome TEXT NOT NULL,
  update_results TEXT NOT NULL,
  config_results TEXT NOT NULL,
  status TEXT NOT NULL,
  attempts INTEGER NOT NULL,
  duration_s REAL NOT NULL
);
CREATE INDEX jobs_device_id ON jobs(device_id);
CREATE INDEX jobs_ended ON jobs(ended);
)sql",
};
static_assert(std::size(kMigrations) == kRecordSchemaVersion);

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

std::string PathText(const std::filesystem::path& file) {
  const auto u8 = file.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string Error(const std::filesystem::path& file, sqlite3* db, std::string_view what) {
  std::string text = PathText(file.filename()) + ": " + std::string(what);
  if (db) text += std::string(": ") + sqlite3_errmsg(db);
  return text;
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens the file (creating it when `create`) with the settings every connection uses.
Db Open(const std::filesystem::path& file, bool create, std::string& error) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                    SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(PathText(file).c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) {
    error = Error(file, raw, "cannot open");
    return nullptr;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

int UserVersion(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) return -1;
  Stmt stmt(raw);
  return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : -1;
}

bool Busy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// Runs a journal_mode pragma: its result code, and the mode it leaves.
int JournalMode(sqlite3* db, const char* sql, std::string& mode) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  if (rc != SQLITE_OK) return rc;
  Stmt stmt(raw);
  rc = sqlite3_step(raw);
  if (rc != SQLITE_ROW) return rc;
  const auto* text = sqlite3_column_text(raw, 0);
  mode = text ? reinterpret_cast<const char*>(text) : "";
  return SQLITE_OK;
}

// Puts the file in WAL mode once. Changing the mode needs the file to itself, and the busy
// handler is not always asked when another connection holds it: such a change is tried again.
bool UseWal(sqlite3* db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    std::string mode;
    int rc = JournalMode(db, "PRAGMA journal_mode", mode);
    if (rc == SQLITE_OK && mode != "wal") rc = JournalMode(db, "PRAGMA journal_mode = WAL", mode);
    if (rc == SQLITE_OK && mode == "wal") return true;
    // Anything but a busy file (not a database, no right to write) is final.
    if (rc != SQLITE_OK && !Busy(rc)) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Brings the schema to this program's version inside the open write transaction.
std::string Migrate(const std::filesystem::path& file, sqlite3* db) {
  const int version = UserVersion(db);
  if (version < 0) return Error(file, db, "cannot read the schema version");
  if (version > kRecordSchemaVersion) {
    return Error(file, nullptr,
                 "written by a newer Quellmark (schema " + std::to_string(version) +
                     ", this one knows up to " + std::to_string(kRecordSchemaVersion) + ")");
  }
  for (int step = version; step < kRecordSchemaVersion; ++step) {
    if (!Exec(db, kMigrations[step])) return Error(file, db, "cannot update the schema");
    const std::string set = "PRAGMA user_version = " + std::to_string(step + 1);
    if (!Exec(db, set.c_str())) return Error(file, db, "cannot update the schema");
  }
  return {};
}

void BindText(sqlite3_stmt* s, int i, const std::string& text) {
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void BindText(sqlite3_stmt* s, int i, const std::optional<std::string>& text) {
  if (text) BindText(s, i, *text);
  else sqlite3_bind_null(s, i);
}
void BindInt(sqlite3_stmt* s, int i, const std::optional<std::int64_t>& value) {
  if (value) sqlite3_bind_int64(s, i, *value);
  else sqlite3_bind_null(s, i);
}

bool IsDigits(std::string_view text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordTable::Get(std::size_t row, std::string_view column) const {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] == column) return row < rows.size() ? rows[row][c] : std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> NormaliseSince(std::string_view text) {
  // YYYY-MM-DD
  if (!(IsDigits(text, 0, 4) && text.size() >= 10 && text[4] == '-' && IsDigits(text, 5, 2) &&
        text[7] == '-' && IsDigits(text, 8, 2))) {
    return std::nullopt;
  }
  std::string out(text.substr(0, 10));
  if (text.size() == 10) return out;
  // [T ]HH:MM[:SS]
  if (!((text[10] == 'T' || text[10] == ' ') && IsDigits(text, 11, 2) && text.size() >= 16 &&
        text[13] == ':' && IsDigits(text, 14, 2))) {
    return std::nullopt;
  }
  out += 'T';
  out += text.substr(11, 5);
  if (text.size() == 16) return out;
  if (text.size() == 19 && text[16] == ':' && IsDigits(text, 17, 2)) {
    out += text.substr(16, 3);
    return out;
  }
  return std::nullopt;
}

ProductionRecord::ProductionRecord(std::filesystem::path file) : file_(std::move(file)) {}

std::string ProductionRecord::Add(const JobRecord& row) const {
  std::string error;
  Db db = Open(file_, true, error);
  if (!db) return error;
  // WAL lets readers and several writing processes share the file; FULL makes every committed
  // row survive a killed process or a power cut.
  if (!UseWal(db.get()) || !Exec(db.get(), "PRAGMA synchronous = FULL")) {
    return Error(file_, db.get(), "cannot set up");
  }
  if (!Exec(db.get(), "BEGIN IMMEDIATE")) return Error(file_, db.get(), "cannot write");
  bool committed = false;
  struct Rollback {
    sqlite3* db;
    bool& committed;
    ~Rollback() {
      if (!committed) Exec(db, "ROLLBACK");
    }
  } rollback{db.get(), committed};

  if (auto migrated = Migrate(file_, db.get()); !migrated.empty()) return migrated;

  std::string columns =
      "uid, started, ended, station, port, mode, image_name, image_size, image_sha256, "
      "boot_rate, firmware_rate, hw_version, sw_version, device_id, device_id_state, gaps, "
      "outcome, update_results, config_results, status, attempts, duration_s";
  std::string values = "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                       "?17, ?18, ?19, ?20, ?21, ?22";
  int index = 22;
  for (const char* key : kRecordedSettings) {
    columns += ", ";
    columns += key;
    values += ", ?";
    values += std::to_string(++index);
  }
  std::string sql = "INSERT INTO jobs (";
  sql += columns;
  sql += ") VALUES (";
  sql += values;
  sql += ")";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return Error(file_, db.get(), "cannot write");
  }
  Stmt stmt(raw);
  BindText(raw, 1, row.uid);
  BindText(raw, 2, row.started);
  BindText(raw, 3, row.ended);
  BindText(raw, 4, row.station);
  BindText(raw, 5, row.port);
  BindText(raw, 6, row.mode);
  BindText(raw, 7, row.image_name);
  BindInt(raw, 8, row.image_size);
  BindText(raw, 9, row.image_sha256);
  BindInt(raw, 10, row.boot_rate);
  BindInt(raw, 11, row.firmware_rate);
  BindInt(raw, 12, row.hw_version);
  BindInt(raw, 13, row.sw_version);
  BindInt(raw, 14, row.device_id);
  BindText(raw, 15, row.device_id_state.empty() ? std::optional<std::string>()
                                                 : std::optional(row.device_id_state));
  BindText(raw, 16, row.gaps);
  BindText(raw, 17, row.outcome);
  BindText(raw, 18, row.update_results);
  BindText(raw, 19, row.config_results);
  BindText(raw, 20, row.status);
  sqlite3_bind_int64(raw, 21, row.attempts);
  sqlite3_bind_double(raw, 22, row.duration_s);
  index = 22;
  for (const char* key : kRecordedSettings) {
    const auto it = row.written.find(key);
    BindInt(raw, ++index,
            it == row.written.end() ? std::optional<std::int64_t>() : std::optional(it->second));
  }
  if (sqlite3_step(raw) != SQLITE_DONE) return Error(file_, db.get(), "cannot write the row");
  stmt.reset();
  if (!Exec(db.get(), "COMMIT")) return Error(file_, db.get(), "cannot commit the row");
  committed = true;
  return {};
}

std::string ProductionRecord::Read(const RecordFilter& filter, RecordTable& table) const {
  table = {};
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) {
    return PathText(file_.filename()) + ": no production record in this folder";
  }
  std::string error;
  Db db = Open(file_, false, error);
  if (!db) return error;
  if (UserVersion(db.get()) == 0) return {};  // created, but no row written yet
  std::string sql = "SELECT * FROM jobs WHERE 1";
  if (filter.device_id) {
    sql += " AND (device_id = ?1 OR (',' || gaps || ',') LIKE ('%,' || ?1 || ',%'))";
  }
  if (!filter.since.empty()) sql += " AND started >= ?2";
  sql += " ORDER BY ended, id";
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
    return Error(file_, db.get(), "cannot read");
  }
  Stmt stmt(raw);
  if (filter.device_id) sqlite3_bind_int64(raw, 1, *filter.device_id);
  if (!filter.since.empty()) BindText(raw, 2, filter.since);
  const int n = sqlite3_column_count(raw);
  for (int c = 0; c < n; ++c) table.columns.emplace_back(sqlite3_column_name(raw, c));
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    auto& out = table.rows.emplace_back();
    for (int c = 0; c < n; ++c) {
      if (sqlite3_column_type(raw, c) == SQLITE_NULL) {
        out.emplace_back();
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
        out.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(raw, c))));
      }
    }
  }
  if (rc != SQLITE_DONE) return Error(file_, db.get(), "cannot read");
  return {};
}

}  // namespace quellmark

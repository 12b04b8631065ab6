#include "record/ProductionRecord.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
    // 2: the line's database. line_state: NULL for a row of a folder without a line, 0 while it
    // waits to be sent, 1 once it has arrived.
    R"sql(
ALTER TABLE jobs ADD COLUMN line_state INTEGER;
CREATE INDEX jobs_line_state ON jobs(line_state);
CREATE TABLE line_block (
  one INTEGER PRIMARY KEY CHECK (one = 1),
  first_id INTEGER NOT NULL,
  last_id INTEGER NOT NULL,
  next_id INTEGER NOT NULL,
  in_use INTEGER NOT NULL
);
CREATE TABLE line_gaps (
  uid TEXT NOT NULL UNIQUE,
  first_id INTEGER NOT NULL,
  last_id INTEGER NOT NULL,
  station TEXT NOT NULL,
  noted TEXT NOT NULL,
  reason TEXT NOT NULL,
  sent INTEGER NOT NULL DEFAULT 0
);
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

Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return nullptr;
  return Stmt(raw);
}

void BindValue(sqlite3_stmt* s, int i, ColumnType type, const std::optional<std::string>& value) {
  if (!value) {
    sqlite3_bind_null(s, i);
  } else if (type == ColumnType::kInteger) {
    sqlite3_bind_int64(s, i, std::strtoll(value->c_str(), nullptr, 10));
  } else if (type == ColumnType::kReal) {
    sqlite3_bind_double(s, i, std::strtod(value->c_str(), nullptr));
  } else {
    BindText(s, i, *value);
  }
}

std::optional<std::string> ColumnText(sqlite3_stmt* s, int c) {
  if (sqlite3_column_type(s, c) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
}

// Runs `body` in a write transaction of its own on a file whose schema is up to date: committed
// when it returns empty, rolled back otherwise.
std::string Write(const std::filesystem::path& file,
                  const std::function<std::string(sqlite3*)>& body) {
  std::string error;
  Db db = Open(file, true, error);
  if (!db) return error;
  // WAL lets readers and several writing processes share the file; FULL makes every committed
  // row survive a killed process or a power cut.
  if (!UseWal(db.get()) || !Exec(db.get(), "PRAGMA synchronous = FULL")) {
    return Error(file, db.get(), "cannot set up");
  }
  if (!Exec(db.get(), "BEGIN IMMEDIATE")) return Error(file, db.get(), "cannot write");
  std::string result = Migrate(file, db.get());
  if (result.empty()) result = body(db.get());
  if (result.empty() && !Exec(db.get(), "COMMIT")) result = Error(file, db.get(), "cannot commit");
  if (!result.empty()) Exec(db.get(), "ROLLBACK");
  return result;
}

// Runs `body` on the file as it is, for reading.
std::string ReadFrom(const std::filesystem::path& file,
                     const std::function<std::string(sqlite3*)>& body) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    return PathText(file.filename()) + ": no production record in this folder";
  }
  std::string error;
  Db db = Open(file, false, error);
  if (!db) return error;
  return body(db.get());
}

std::string Columns() {
  std::string columns;
  for (const auto& c : kRecordColumns) {
    if (!columns.empty()) columns += ", ";
    columns += c.name;
  }
  return columns;
}

// Fills `table` with the rows of a statement.
std::string Fill(const std::filesystem::path& file, sqlite3* db, sqlite3_stmt* stmt,
                 RecordTable& table) {
  const int n = sqlite3_column_count(stmt);
  table.columns.clear();
  for (int c = 0; c < n; ++c) table.columns.emplace_back(sqlite3_column_name(stmt, c));
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto& out = table.rows.emplace_back();
    for (int c = 0; c < n; ++c) out.push_back(ColumnText(stmt, c));
  }
  return rc == SQLITE_DONE ? std::string() : Error(file, db, "cannot read");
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
  return Write(file_, [&](sqlite3* db) -> std::string {
    std::string columns;
    std::string values;
    int index = 0;
    for (const auto& c : kRecordColumns) {
      if (index) {
        columns += ", ";
        values += ", ";
      }
      columns += c.name;
      values += '?';
      values += std::to_string(++index);
    }
    std::string sql = "INSERT INTO jobs (";
    sql += columns;
    sql += ", line_state) VALUES (";
    sql += values;
    sql += row.for_line ? ", 0)" : ", NULL)";
    Stmt stmt = Prepare(db, sql);
    if (!stmt) return Error(file_, db, "cannot write");
    const RecordValues v = ValuesOf(row);
    for (std::size_t i = 0; i < kRecordColumnCount; ++i) {
      BindValue(stmt.get(), static_cast<int>(i + 1), kRecordColumns[i].type, v[i]);
    }
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) return Error(file_, db, "cannot write the row");
    return {};
  });
}

std::string ProductionRecord::Read(const RecordFilter& filter, RecordTable& table) const {
  table = {};
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) == 0) return {};  // created, but no row written yet
    std::string sql = "SELECT id, " + Columns() + " FROM jobs WHERE 1";
    if (filter.device_id) {
      sql += " AND (device_id = ?1 OR (',' || gaps || ',') LIKE ('%,' || ?1 || ',%'))";
    }
    if (!filter.since.empty()) sql += " AND started >= ?2";
    sql += " ORDER BY ended, id";
    Stmt stmt = Prepare(db, sql);
    if (!stmt) return Error(file_, db, "cannot read");
    if (filter.device_id) sqlite3_bind_int64(stmt.get(), 1, *filter.device_id);
    if (!filter.since.empty()) BindText(stmt.get(), 2, filter.since);
    return Fill(file_, db, stmt.get(), table);
  });
}

std::string ProductionRecord::ReadWaiting(RecordTable& table) const {
  table = {};
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 2) return {};
    Stmt stmt = Prepare(db, "SELECT " + Columns() + " FROM jobs WHERE line_state = 0 ORDER BY id");
    if (!stmt) return Error(file_, db, "cannot read");
    return Fill(file_, db, stmt.get(), table);
  });
}

std::string ProductionRecord::MarkSent(const std::string& uid) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, "UPDATE jobs SET line_state = 1 WHERE uid = ?1");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, uid);
    return sqlite3_step(stmt.get()) == SQLITE_DONE ? "" : Error(file_, db, "cannot write");
  });
}

namespace {

std::string LoadBlockIn(const std::filesystem::path& file, sqlite3* db, LineBlock& block) {
  block = {};
  Stmt stmt = Prepare(db, "SELECT first_id, last_id, next_id, in_use FROM line_block");
  if (!stmt) return Error(file, db, "cannot read the block");
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    block.first = sqlite3_column_int64(stmt.get(), 0);
    block.last = sqlite3_column_int64(stmt.get(), 1);
    block.next = sqlite3_column_int64(stmt.get(), 2);
    block.in_use = sqlite3_column_int64(stmt.get(), 3) != 0;
  } else if (rc != SQLITE_DONE) {
    return Error(file, db, "cannot read the block");
  }
  return {};
}

}  // namespace

std::string ProductionRecord::LoadBlock(LineBlock& block) const {
  // Written first, so that the schema is there to read.
  return Write(file_, [&](sqlite3* db) { return LoadBlockIn(file_, db, block); });
}

std::string ProductionRecord::StoreBlock(const LineBlock& block) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db,
                        "INSERT OR REPLACE INTO line_block (one, first_id, last_id, next_id, "
                        "in_use) VALUES (1, ?1, ?2, ?3, ?4)");
    if (!stmt) return Error(file_, db, "cannot write the block");
    sqlite3_bind_int64(stmt.get(), 1, block.first);
    sqlite3_bind_int64(stmt.get(), 2, block.last);
    sqlite3_bind_int64(stmt.get(), 3, block.next);
    sqlite3_bind_int64(stmt.get(), 4, block.in_use ? 1 : 0);
    return sqlite3_step(stmt.get()) == SQLITE_DONE ? "" : Error(file_, db, "cannot write the block");
  });
}

std::string ProductionRecord::TakeIdentifier(std::optional<std::uint16_t>& id) const {
  id.reset();
  return Write(file_, [&](sqlite3* db) -> std::string {
    LineBlock block;
    if (auto error = LoadBlockIn(file_, db, block); !error.empty()) return error;
    if (block.empty()) return {};
    Stmt stmt = Prepare(db, "UPDATE line_block SET next_id = next_id + 1");
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_DONE) {
      return Error(file_, db, "cannot write the block");
    }
    id = static_cast<std::uint16_t>(block.next);
    return {};
  });
}

std::string ProductionRecord::AddGap(const LineGap& gap) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db,
                        "INSERT OR IGNORE INTO line_gaps (uid, first_id, last_id, station, noted, "
                        "reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!stmt) return Error(file_, db, "cannot write a gap");
    BindText(stmt.get(), 1, gap.uid);
    sqlite3_bind_int64(stmt.get(), 2, gap.first);
    sqlite3_bind_int64(stmt.get(), 3, gap.last);
    BindText(stmt.get(), 4, gap.station);
    BindText(stmt.get(), 5, gap.noted);
    BindText(stmt.get(), 6, gap.reason);
    return sqlite3_step(stmt.get()) == SQLITE_DONE ? "" : Error(file_, db, "cannot write a gap");
  });
}

std::string ProductionRecord::ReadWaitingGaps(std::vector<LineGap>& gaps) const {
  gaps.clear();
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 2) return {};
    Stmt stmt = Prepare(db,
                        "SELECT uid, first_id, last_id, station, noted, reason FROM line_gaps "
                        "WHERE sent = 0 ORDER BY rowid");
    if (!stmt) return Error(file_, db, "cannot read the gaps");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      LineGap gap;
      gap.uid = ColumnText(stmt.get(), 0).value_or("");
      gap.first = sqlite3_column_int64(stmt.get(), 1);
      gap.last = sqlite3_column_int64(stmt.get(), 2);
      gap.station = ColumnText(stmt.get(), 3).value_or("");
      gap.noted = ColumnText(stmt.get(), 4).value_or("");
      gap.reason = ColumnText(stmt.get(), 5).value_or("");
      gaps.push_back(std::move(gap));
    }
    return rc == SQLITE_DONE ? "" : Error(file_, db, "cannot read the gaps");
  });
}

std::string ProductionRecord::MarkGapSent(const std::string& uid) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, "UPDATE line_gaps SET sent = 1 WHERE uid = ?1");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, uid);
    return sqlite3_step(stmt.get()) == SQLITE_DONE ? "" : Error(file_, db, "cannot write");
  });
}

std::string ProductionRecord::CountWaiting(std::int64_t& rows, std::int64_t& gaps) const {
  rows = gaps = 0;
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 2) return {};
    Stmt stmt = Prepare(db,
                        "SELECT (SELECT count(*) FROM jobs WHERE line_state = 0), "
                        "(SELECT count(*) FROM line_gaps WHERE sent = 0)");
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file_, db, "cannot read");
    rows = sqlite3_column_int64(stmt.get(), 0);
    gaps = sqlite3_column_int64(stmt.get(), 1);
    return {};
  });
}

RecordValues ValuesOf(const JobRecord& row) {
  RecordValues v(kRecordColumnCount);
  std::size_t i = 0;
  const auto text = [&](const std::string& t) { v[i++].emplace(t); };
  const auto maybe_text = [&](const std::optional<std::string>& t) {
    if (t) v[i].emplace(*t);
    ++i;
  };
  const auto number = [&](const std::optional<std::int64_t>& n) {
    if (n) v[i].emplace(std::to_string(*n));
    ++i;
  };
  text(row.uid);
  text(row.started);
  text(row.ended);
  text(row.station);
  text(row.port);
  text(row.mode);
  maybe_text(row.image_name);
  number(row.image_size);
  maybe_text(row.image_sha256);
  number(row.boot_rate);
  number(row.firmware_rate);
  number(row.hw_version);
  number(row.sw_version);
  for (const char* key : kRecordedSettings) {
    const auto it = row.written.find(key);
    number(it == row.written.end() ? std::optional<std::int64_t>() : it->second);
  }
  number(row.device_id);
  if (!row.device_id_state.empty()) v[i].emplace(row.device_id_state);
  ++i;
  text(row.gaps);
  text(row.outcome);
  text(row.update_results);
  text(row.config_results);
  text(row.status);
  number(row.attempts);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", row.duration_s);
  text(seconds);
  return v;
}

}  // namespace quellmark

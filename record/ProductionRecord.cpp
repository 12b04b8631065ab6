#include "record/ProductionRecord.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "record/Numbers.h"
#include "record/Station.h"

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
    // 3: the identifier ledger (every identifier entered before it can reach a board), how far a
    // job got, the tool's version, the holder of the line's block, the line's block requests,
    // and rows or gaps the line refused for good (line_state / sent 2, with the reason).
    R"sql(
ALTER TABLE jobs ADD COLUMN id_note TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN phase TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN blocks_acked INTEGER;
ALTER TABLE jobs ADD COLUMN tool_version TEXT NOT NULL DEFAULT '';
ALTER TABLE jobs ADD COLUMN line_error TEXT;
ALTER TABLE line_gaps ADD COLUMN line_error TEXT;
ALTER TABLE line_block ADD COLUMN holder TEXT NOT NULL DEFAULT '';
CREATE TABLE line_requests (
  token TEXT PRIMARY KEY,
  noted TEXT NOT NULL
);
CREATE TABLE identifiers (
  entry INTEGER PRIMARY KEY,
  device_id INTEGER NOT NULL,
  state TEXT NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  job_uid TEXT NOT NULL,
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  source TEXT NOT NULL,
  repeat_of INTEGER,
  taken TEXT NOT NULL,
  settled TEXT
);
CREATE INDEX identifiers_device_id ON identifiers(device_id);
CREATE INDEX identifiers_state ON identifiers(state);
CREATE INDEX identifiers_job ON identifiers(job_uid);
CREATE INDEX jobs_port_outcome ON jobs(port, outcome);
INSERT INTO identifiers (device_id, state, reason, job_uid, station, port, source, taken, settled)
  SELECT device_id, COALESCE(device_id_state, 'gap'), '', uid, station, port,
         CASE WHEN line_state IS NULL THEN 'folder' ELSE 'line' END, started, ended
  FROM jobs WHERE device_id IS NOT NULL ORDER BY id;
)sql",
    // 4: the indexes of the readers' filters: the start, and the few rows that passed
    // identifiers over.
    R"sql(
CREATE INDEX jobs_started ON jobs(started);
CREATE INDEX jobs_with_gaps ON jobs(uid) WHERE gaps <> '';
)sql",
    // 5: what each port is doing now, for the line's page.
    R"sql(
CREATE TABLE stations (
  station TEXT NOT NULL,
  port TEXT NOT NULL,
  phase TEXT NOT NULL,
  percent INTEGER,
  device_id INTEGER,
  seconds REAL,
  last_outcome TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT '',
  updated TEXT NOT NULL,
  PRIMARY KEY (station, port)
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
    sqlite3_bind_double(s, i, ParseReal(*value));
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

}  // namespace

std::optional<std::string> RecordTable::Get(std::size_t row, std::string_view column) const {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] == column) return row < rows.size() ? rows[row][c] : std::nullopt;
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
    // An identifier this job sent and the board did not acknowledge is a gap, from this row on.
    Stmt settle = Prepare(db,
                          "UPDATE identifiers SET state = 'gap', reason = ?2, settled = ?3 "
                          "WHERE job_uid = ?1 AND state = 'sending'");
    if (!settle) return Error(file_, db, "cannot write the row");
    BindText(settle.get(), 1, row.uid);
    BindText(settle.get(), 2, row.outcome == kOutcomeStopped ? kGapStopped : kGapNoAnswer);
    BindText(settle.get(), 3, row.ended);
    if (sqlite3_step(settle.get()) != SQLITE_DONE) return Error(file_, db, "cannot write the row");
    return {};
  });
}

std::string ProductionRecord::Read(const RecordFilter& filter, RecordTable& table) const {
  table = {};
  return Scan(filter, table.columns,
              [&table](RecordRow& row) { table.rows.push_back(std::move(row)); });
}

std::string ScanColumns(const RecordFilter& filter) {
  std::string list;
  for (const auto& c : kRecordColumns) {
    if (!filter.columns.empty() &&
        std::find(filter.columns.begin(), filter.columns.end(), c.name) == filter.columns.end()) {
      continue;
    }
    if (!list.empty()) list += ", ";
    list += c.name;
  }
  return list;
}

std::string ProductionRecord::Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                                   const RowSink& row) const {
  columns.clear();
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) == 0) return {};  // created, but no row written yet
    const FilterSql where = FilterClause(filter, "jobs");
    // Every row: walked along the end's index, one at a time. A filter's rows: found by its
    // index, then put in order.
    Stmt stmt = Prepare(db, "SELECT id, " + ScanColumns(filter) + " FROM jobs WHERE 1" + where.conditions +
                                (where.conditions.empty() ? " ORDER BY ended, id"
                                                          : " ORDER BY +ended, id"));
    if (!stmt) return Error(file_, db, "cannot read");
    for (std::size_t i = 0; i < where.values.size(); ++i) {
      const auto& v = where.values[i];
      if (v.integer) {
        sqlite3_bind_int64(stmt.get(), static_cast<int>(i + 1), std::stoll(v.text));
      } else {
        BindText(stmt.get(), static_cast<int>(i + 1), v.text);
      }
    }
    const int n = sqlite3_column_count(stmt.get());
    for (int c = 0; c < n; ++c) columns.emplace_back(sqlite3_column_name(stmt.get(), c));
    int rc;
    RecordRow values;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      // The strings of the row before are written over: a million rows, no allocation each.
      values.resize(static_cast<std::size_t>(n));
      for (int c = 0; c < n; ++c) {
        auto& value = values[static_cast<std::size_t>(c)];
        const int type = sqlite3_column_type(stmt.get(), c);
        if (type == SQLITE_NULL) {
          value.reset();
          continue;
        }
        // Integers are written here, as SQLite writes them, without its slower conversion; reals
        // keep SQLite's own text, whatever its version makes of them.
        char number[32];
        const char* text = number;
        std::size_t bytes = 0;
        if (type == SQLITE_INTEGER) {
          bytes = static_cast<std::size_t>(
              std::to_chars(number, number + sizeof number, sqlite3_column_int64(stmt.get(), c))
                  .ptr -
              number);
        } else {
          text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), c));
          bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), c));
        }
        if (value) {
          value->assign(text, bytes);
        } else {
          value.emplace(text, bytes);
        }
      }
      row(values);
    }
    return rc == SQLITE_DONE ? std::string() : Error(file_, db, "cannot read");
  });
}

std::string ProductionRecord::ReadWaiting(RecordTable& table) const {
  table = {};
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 2) return {};
    Stmt stmt = Prepare(db, "SELECT " + ScanColumns({}) + " FROM jobs WHERE line_state = 0 ORDER BY id");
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
  Stmt stmt = Prepare(db, "SELECT first_id, last_id, next_id, in_use, holder FROM line_block");
  if (!stmt) return Error(file, db, "cannot read the block");
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    block.first = sqlite3_column_int64(stmt.get(), 0);
    block.last = sqlite3_column_int64(stmt.get(), 1);
    block.next = sqlite3_column_int64(stmt.get(), 2);
    block.in_use = sqlite3_column_int64(stmt.get(), 3) != 0;
    block.holder = ColumnText(stmt.get(), 4).value_or("");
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

namespace {

std::string StoreBlockIn(const std::filesystem::path& file, sqlite3* db, const LineBlock& block) {
  Stmt stmt = Prepare(db,
                      "INSERT OR REPLACE INTO line_block (one, first_id, last_id, next_id, "
                      "in_use, holder) VALUES (1, ?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return Error(file, db, "cannot write the block");
  sqlite3_bind_int64(stmt.get(), 1, block.first);
  sqlite3_bind_int64(stmt.get(), 2, block.last);
  sqlite3_bind_int64(stmt.get(), 3, block.next);
  sqlite3_bind_int64(stmt.get(), 4, block.in_use ? 1 : 0);
  BindText(stmt.get(), 5, block.holder);
  return sqlite3_step(stmt.get()) == SQLITE_DONE ? "" : Error(file, db, "cannot write the block");
}

}  // namespace

std::string ProductionRecord::StoreBlock(const LineBlock& block) const {
  return Write(file_, [&](sqlite3* db) { return StoreBlockIn(file_, db, block); });
}

namespace {

constexpr const char* kSourceFolder = "folder";
constexpr const char* kSourceLine = "line";

std::string Now() { return UtcText(std::chrono::system_clock::now()); }

bool Step(sqlite3_stmt* stmt) { return stmt && sqlite3_step(stmt) == SQLITE_DONE; }

std::string InsertGap(const std::filesystem::path& file, sqlite3* db, const LineGap& gap) {
  Stmt stmt = Prepare(db,
                      "INSERT OR IGNORE INTO line_gaps (uid, first_id, last_id, station, noted, "
                      "reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!stmt) return Error(file, db, "cannot write a gap");
  BindText(stmt.get(), 1, gap.uid);
  sqlite3_bind_int64(stmt.get(), 2, gap.first);
  sqlite3_bind_int64(stmt.get(), 3, gap.last);
  BindText(stmt.get(), 4, gap.station);
  BindText(stmt.get(), 5, gap.noted);
  BindText(stmt.get(), 6, gap.reason);
  return Step(stmt.get()) ? "" : Error(file, db, "cannot write a gap");
}

// The line's gap of one identifier of a job: the same key whenever it is written.
LineGap JobGap(const std::string& job_uid, std::int64_t id, const std::string& station,
               const std::string& reason) {
  return {.uid = job_uid + "/" + std::to_string(id), .first = id, .last = id, .station = station,
          .noted = Now(), .reason = reason};
}

std::string InsertEntry(const std::filesystem::path& file, sqlite3* db, const IdentifierTake& take,
                        std::int64_t id, const char* source, std::int64_t repeat_of) {
  Stmt stmt = Prepare(db,
                      "INSERT INTO identifiers (device_id, state, job_uid, station, port, source, "
                      "repeat_of, taken) VALUES (?1, 'taken', ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!stmt) return Error(file, db, "cannot enter the identifier");
  sqlite3_bind_int64(stmt.get(), 1, id);
  BindText(stmt.get(), 2, take.job_uid);
  BindText(stmt.get(), 3, take.station);
  BindText(stmt.get(), 4, take.port);
  BindText(stmt.get(), 5, source);
  if (repeat_of > 0) {
    sqlite3_bind_int64(stmt.get(), 6, repeat_of);
  } else {
    sqlite3_bind_null(stmt.get(), 6);
  }
  BindText(stmt.get(), 7, Now());
  return Step(stmt.get()) ? "" : Error(file, db, "cannot enter the identifier");
}

std::string HighestIn(const std::filesystem::path& file, sqlite3* db, std::int64_t& highest) {
  highest = -1;
  // Both by their device_id index, from the top: as fast with a million rows as with ten.
  Stmt stmt = Prepare(db,
                      "SELECT max(coalesce((SELECT device_id FROM identifiers WHERE state <> "
                      "'returned' ORDER BY device_id DESC LIMIT 1), -1), coalesce((SELECT "
                      "max(device_id) FROM jobs), -1))");
  if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file, db, "cannot read");
  highest = sqlite3_column_int64(stmt.get(), 0);
  return {};
}

// The latest entry that holds `id` (a board may have it), with its job's row; `entry` 0 when the
// identifier is only named in an older row's passed-over list.
std::string FindHeldIn(const std::filesystem::path& file, sqlite3* db, std::uint16_t id,
                       std::optional<HeldIdentifier>& held, std::int64_t& entry) {
  held.reset();
  entry = 0;
  Stmt stmt = Prepare(db,
                      "SELECT i.entry, COALESCE(j.id, 0), COALESCE(j.ended, i.taken), i.state "
                      "FROM identifiers i LEFT JOIN jobs j ON j.uid = i.job_uid "
                      "WHERE i.device_id = ?1 AND i.state <> 'returned' ORDER BY i.entry DESC "
                      "LIMIT 1");
  if (!stmt) return Error(file, db, "cannot read");
  sqlite3_bind_int64(stmt.get(), 1, id);
  int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    entry = sqlite3_column_int64(stmt.get(), 0);
    held = HeldIdentifier{.row = sqlite3_column_int64(stmt.get(), 1),
                          .when = ColumnText(stmt.get(), 2).value_or(""),
                          .state = ColumnText(stmt.get(), 3).value_or("")};
    return {};
  }
  if (rc != SQLITE_DONE) return Error(file, db, "cannot read");
  Stmt passed = Prepare(db,
                        "SELECT id, ended FROM jobs WHERE (',' || gaps || ',') LIKE ('%,' || ?1 "
                        "|| ',%') ORDER BY id DESC LIMIT 1");
  if (!passed) return Error(file, db, "cannot read");
  sqlite3_bind_int64(passed.get(), 1, id);
  rc = sqlite3_step(passed.get());
  if (rc == SQLITE_ROW) {
    held = HeldIdentifier{.row = sqlite3_column_int64(passed.get(), 0),
                          .when = ColumnText(passed.get(), 1).value_or(""),
                          .state = kIdGap};
  } else if (rc != SQLITE_DONE) {
    return Error(file, db, "cannot read");
  }
  return {};
}

}  // namespace

std::string ProductionRecord::TakeIdentifier(const IdentifierTake& take,
                                             std::optional<std::uint16_t>& id) const {
  id.reset();
  return Write(file_, [&](sqlite3* db) -> std::string {
    LineBlock block;
    if (auto error = LoadBlockIn(file_, db, block); !error.empty()) return error;
    if (block.empty()) return {};
    Stmt stmt = Prepare(db, "UPDATE line_block SET next_id = next_id + 1");
    if (!Step(stmt.get())) return Error(file_, db, "cannot write the block");
    if (auto error = InsertEntry(file_, db, take, block.next, kSourceLine, 0); !error.empty()) {
      return error;
    }
    id = static_cast<std::uint16_t>(block.next);
    return {};
  });
}

std::string ProductionRecord::StoreNewBlock(const LineBlock& block, const std::string& token) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    if (auto error = StoreBlockIn(file_, db, block); !error.empty()) return error;
    Stmt forget = Prepare(db, "DELETE FROM line_requests WHERE token = ?1");
    if (!forget) return Error(file_, db, "cannot write the block");
    BindText(forget.get(), 1, token);
    return Step(forget.get()) ? "" : Error(file_, db, "cannot write the block");
  });
}

std::string ProductionRecord::NoteBlockRequest(const std::string& token) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, "INSERT INTO line_requests (token, noted) VALUES (?1, ?2)");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, token);
    BindText(stmt.get(), 2, Now());
    return Step(stmt.get()) ? "" : Error(file_, db, "cannot write");
  });
}

std::string ProductionRecord::ReadBlockRequests(std::vector<std::string>& tokens) const {
  tokens.clear();
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, "SELECT token FROM line_requests ORDER BY noted");
    if (!stmt) return Error(file_, db, "cannot read");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      tokens.push_back(ColumnText(stmt.get(), 0).value_or(""));
    }
    return rc == SQLITE_DONE ? "" : Error(file_, db, "cannot read");
  });
}

std::string ProductionRecord::ResolveBlockRequest(const std::string& token,
                                                  const std::vector<LineGap>& gaps) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    for (const auto& gap : gaps) {
      if (auto error = InsertGap(file_, db, gap); !error.empty()) return error;
    }
    Stmt forget = Prepare(db, "DELETE FROM line_requests WHERE token = ?1");
    if (!forget) return Error(file_, db, "cannot write");
    BindText(forget.get(), 1, token);
    return Step(forget.get()) ? "" : Error(file_, db, "cannot write");
  });
}

std::string ProductionRecord::RetireBlock(const LineGap& gap) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    if (auto error = InsertGap(file_, db, gap); !error.empty()) return error;
    Stmt stmt = Prepare(db, "UPDATE line_block SET next_id = last_id + 1, in_use = 0");
    return Step(stmt.get()) ? "" : Error(file_, db, "cannot write the block");
  });
}

std::string ProductionRecord::JoinedLine(bool& joined) const {
  joined = false;
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db,
                        "SELECT (SELECT count(*) FROM line_block) + (SELECT count(*) FROM "
                        "identifiers WHERE source = 'line')");
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file_, db, "cannot read");
    joined = sqlite3_column_int64(stmt.get(), 0) > 0;
    return {};
  });
}

std::string ProductionRecord::HighestIdentifier(std::int64_t& highest) const {
  highest = -1;
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  return Write(file_, [&](sqlite3* db) { return HighestIn(file_, db, highest); });
}

std::string ProductionRecord::NextFolderIdentifier(std::int64_t floor, std::int64_t& next) const {
  std::int64_t highest = -1;
  const std::string error = HighestIdentifier(highest);
  next = std::max(floor, highest + 1);
  return error;
}

std::string ProductionRecord::TakeFolderIdentifier(const IdentifierTake& take,
                                                   std::optional<std::uint16_t>& id,
                                                   std::optional<HeldIdentifier>& held) const {
  id.reset();
  held.reset();
  return Write(file_, [&](sqlite3* db) -> std::string {
    std::int64_t chosen = 0;
    std::int64_t repeat_of = 0;
    if (take.wanted) {
      std::optional<HeldIdentifier> before;
      if (auto error = FindHeldIn(file_, db, *take.wanted, before, repeat_of); !error.empty()) {
        return error;
      }
      held = before;
      if (before && !take.reuse_allowed) return {};
      if (before && repeat_of == 0) repeat_of = -1;  // a repeat of an older row's identifier
      chosen = *take.wanted;
    } else {
      std::int64_t highest = -1;
      if (auto error = HighestIn(file_, db, highest); !error.empty()) return error;
      chosen = std::max(take.floor, highest + 1);
      if (chosen > 65535) return {};
    }
    if (auto error = InsertEntry(file_, db, take, chosen, kSourceFolder, repeat_of);
        !error.empty()) {
      return error;
    }
    id = static_cast<std::uint16_t>(chosen);
    return {};
  });
}

std::string ProductionRecord::FindHeld(std::uint16_t id,
                                       std::optional<HeldIdentifier>& held) const {
  held.reset();
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  return Write(file_, [&](sqlite3* db) {
    std::int64_t entry = 0;
    return FindHeldIn(file_, db, id, held, entry);
  });
}

std::string ProductionRecord::MarkIdentifier(const std::string& job_uid, std::uint16_t id,
                                              const char* state, const std::string& reason) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db,
                        "UPDATE identifiers SET state = ?3, reason = ?4, settled = ?5 "
                        "WHERE job_uid = ?1 AND device_id = ?2");
    if (!stmt) return Error(file_, db, "cannot write the identifier");
    BindText(stmt.get(), 1, job_uid);
    sqlite3_bind_int64(stmt.get(), 2, id);
    BindText(stmt.get(), 3, state);
    BindText(stmt.get(), 4, reason);
    const bool settled = std::string_view(state) == kIdProgrammed || std::string_view(state) == kIdGap;
    if (settled) {
      BindText(stmt.get(), 5, Now());
    } else {
      sqlite3_bind_null(stmt.get(), 5);
    }
    if (!Step(stmt.get())) return Error(file_, db, "cannot write the identifier");
    return sqlite3_changes(db) == 1 ? "" : Error(file_, nullptr, "the identifier is not this job's");
  });
}

namespace {

// Settles entry `entry` (identifier `id` of `job_uid`, from `source`) that never left the tool: a
// folder's goes back; a line's goes back to the block when it was the last one taken from it,
// else it becomes a "not sent" gap there.
std::string ReturnEntry(const std::filesystem::path& file, sqlite3* db, std::int64_t entry,
                        std::int64_t id, const std::string& job_uid, const std::string& source,
                        const std::string& station) {
  bool back = source == kSourceFolder;
  if (!back) {
    LineBlock block;
    if (auto error = LoadBlockIn(file, db, block); !error.empty()) return error;
    if (block.next == id + 1 && id >= block.first) {
      Stmt stmt = Prepare(db, "UPDATE line_block SET next_id = ?1");
      if (!stmt) return Error(file, db, "cannot write the block");
      sqlite3_bind_int64(stmt.get(), 1, id);
      if (!Step(stmt.get())) return Error(file, db, "cannot write the block");
      back = true;
    } else if (auto error = InsertGap(file, db, JobGap(job_uid, id, station, kGapNotSent));
               !error.empty()) {
      return error;
    }
  }
  Stmt stmt = Prepare(db,
                      "UPDATE identifiers SET state = ?2, reason = ?3, settled = ?4 "
                      "WHERE entry = ?1");
  if (!stmt) return Error(file, db, "cannot write the identifier");
  sqlite3_bind_int64(stmt.get(), 1, entry);
  BindText(stmt.get(), 2, back ? kLedgerReturned : kIdGap);
  BindText(stmt.get(), 3, back ? "" : kGapNotSent);
  BindText(stmt.get(), 4, Now());
  return Step(stmt.get()) ? "" : Error(file, db, "cannot write the identifier");
}

}  // namespace

std::string ProductionRecord::ReturnIdentifier(const std::string& job_uid, std::uint16_t id,
                                                const std::string& station) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db,
                        "SELECT entry, source FROM identifiers WHERE job_uid = ?1 AND device_id = "
                        "?2 AND state = 'taken'");
    if (!stmt) return Error(file_, db, "cannot read");
    BindText(stmt.get(), 1, job_uid);
    sqlite3_bind_int64(stmt.get(), 2, id);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return {};  // settled already
    const std::int64_t entry = sqlite3_column_int64(stmt.get(), 0);
    const std::string source = ColumnText(stmt.get(), 1).value_or(kSourceFolder);
    stmt.reset();
    return ReturnEntry(file_, db, entry, id, job_uid, source, station);
  });
}

std::string ProductionRecord::SettleLeftovers(const std::string& station, int& settled) const {
  settled = 0;
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  return Write(file_, [&](sqlite3* db) -> std::string {
    struct Left {
      std::int64_t entry, id;
      std::string job_uid, source, state, station;
    };
    std::vector<Left> left;
    {
      Stmt stmt = Prepare(db,
                          "SELECT entry, device_id, job_uid, source, state, station FROM "
                          "identifiers WHERE state IN ('taken', 'sending') ORDER BY entry");
      if (!stmt) return Error(file_, db, "cannot read");
      int rc;
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        left.push_back({sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int64(stmt.get(), 1),
                        ColumnText(stmt.get(), 2).value_or(""),
                        ColumnText(stmt.get(), 3).value_or(kSourceFolder),
                        ColumnText(stmt.get(), 4).value_or(""),
                        ColumnText(stmt.get(), 5).value_or(station)});
      }
      if (rc != SQLITE_DONE) return Error(file_, db, "cannot read");
    }
    // Acknowledged by a board, but the job's row was never written: the row is written now.
    {
      Stmt stmt = Prepare(db,
                          "INSERT INTO jobs (uid, started, ended, station, port, mode, device_id, "
                          "device_id_state, outcome, update_results, config_results, status, "
                          "attempts, duration_s, id_note, phase, line_state) "
                          "SELECT i.job_uid, i.taken, ?1, i.station, i.port, '-', i.device_id, "
                          "'programmed', 'killed', '', '', 'the process ended in the job', 0, 0, "
                          "'', 'config', CASE i.source WHEN 'line' THEN 0 ELSE NULL END "
                          "FROM identifiers i WHERE i.state = 'programmed' AND NOT EXISTS "
                          "(SELECT 1 FROM jobs j WHERE j.uid = i.job_uid)");
      if (!stmt) return Error(file_, db, "cannot write the row");
      BindText(stmt.get(), 1, Now());
      if (!Step(stmt.get())) return Error(file_, db, "cannot write the row");
      settled += sqlite3_changes(db);
    }
    // Newest first, so that a line's identifiers taken last go back to the block in turn.
    for (auto it = left.rbegin(); it != left.rend(); ++it) {
      if (it->state == kLedgerTaken) {
        if (auto error = ReturnEntry(file_, db, it->entry, it->id, it->job_uid, it->source,
                                     it->station);
            !error.empty()) {
          return error;
        }
      } else {
        Stmt stmt = Prepare(db,
                            "UPDATE identifiers SET state = 'gap', reason = ?2, settled = ?3 "
                            "WHERE entry = ?1");
        if (!stmt) return Error(file_, db, "cannot write the identifier");
        sqlite3_bind_int64(stmt.get(), 1, it->entry);
        BindText(stmt.get(), 2, kGapKilled);
        BindText(stmt.get(), 3, Now());
        if (!Step(stmt.get())) return Error(file_, db, "cannot write the identifier");
        if (it->source == kSourceLine) {
          if (auto error = InsertGap(file_, db, JobGap(it->job_uid, it->id, it->station, kGapKilled));
              !error.empty()) {
            return error;
          }
        }
      }
      ++settled;
    }
    return {};
  });
}

std::string ProductionRecord::CountBoards(const std::string& since_utc,
                                          BoardCounts& counts) const {
  counts = {};
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 1) return {};
    Stmt stmt = Prepare(db,
                        "SELECT COALESCE(SUM(outcome = 'green'), 0), "
                        "COALESCE(SUM(outcome <> 'green'), 0) FROM jobs "
                        "WHERE ended >= ?1 AND outcome NOT IN ('stopped', 'refused')");
    if (!stmt) return Error(file_, db, "cannot read");
    BindText(stmt.get(), 1, since_utc);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file_, db, "cannot read");
    counts.green = sqlite3_column_int64(stmt.get(), 0);
    counts.red = sqlite3_column_int64(stmt.get(), 1);
    return {};
  });
}

std::string ProductionRecord::LastRates(const std::string& port, std::int32_t& boot_rate,
                                        std::int32_t& firmware_rate) const {
  boot_rate = 0;
  firmware_rate = 0;
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 1) return {};
    // The latest green job of the port whose boot loader answered, and of its firmware.
    Stmt stmt = Prepare(db,
                        "SELECT (SELECT boot_rate FROM jobs WHERE port = ?1 AND outcome = 'green' "
                        "AND boot_rate IS NOT NULL ORDER BY id DESC LIMIT 1), (SELECT "
                        "firmware_rate FROM jobs WHERE port = ?1 AND outcome = 'green' AND "
                        "firmware_rate IS NOT NULL ORDER BY id DESC LIMIT 1)");
    if (!stmt) return Error(file_, db, "cannot read");
    BindText(stmt.get(), 1, port);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file_, db, "cannot read");
    boot_rate = sqlite3_column_int(stmt.get(), 0);
    firmware_rate = sqlite3_column_int(stmt.get(), 1);
    return {};
  });
}

std::string ProductionRecord::ReadLedger(RecordTable& table) const {
  table = {};
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 3) return {};
    Stmt stmt = Prepare(db,
                        "SELECT device_id, state, reason, job_uid, station, port, source, "
                        "repeat_of FROM identifiers ORDER BY entry");
    if (!stmt) return Error(file_, db, "cannot read");
    return Fill(file_, db, stmt.get(), table);
  });
}

std::string ProductionRecord::SetAside(const std::string& uid, bool gap,
                                       const std::string& reason) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, gap ? "UPDATE line_gaps SET sent = 2, line_error = ?2 WHERE uid = ?1"
                                : "UPDATE jobs SET line_state = 2, line_error = ?2 WHERE uid = ?1");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, uid);
    BindText(stmt.get(), 2, reason);
    return Step(stmt.get()) ? "" : Error(file_, db, "cannot write");
  });
}

std::string ProductionRecord::ReadSetAside(std::vector<std::string>& lines) const {
  lines.clear();
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 3) return {};
    Stmt stmt = Prepare(db,
                        "SELECT 'row ' || uid || ': ' || COALESCE(line_error, '') FROM jobs WHERE "
                        "line_state = 2 UNION ALL SELECT 'gap ' || uid || ': ' || "
                        "COALESCE(line_error, '') FROM line_gaps WHERE sent = 2");
    if (!stmt) return Error(file_, db, "cannot read");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      lines.push_back(ColumnText(stmt.get(), 0).value_or(""));
    }
    return rc == SQLITE_DONE ? "" : Error(file_, db, "cannot read");
  });
}

std::string ProductionRecord::AddGap(const LineGap& gap) const {
  return Write(file_, [&](sqlite3* db) { return InsertGap(file_, db, gap); });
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

std::string ProductionRecord::PutStation(const StationState& state) const {
  return Write(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db,
                        "INSERT OR REPLACE INTO stations (station, port, phase, percent, "
                        "device_id, seconds, last_outcome, status, updated) VALUES (?1, ?2, ?3, "
                        "?4, ?5, ?6, ?7, ?8, ?9)");
    if (!stmt) return Error(file_, db, "cannot write the station");
    BindText(stmt.get(), 1, state.station);
    BindText(stmt.get(), 2, state.port);
    BindText(stmt.get(), 3, state.phase);
    BindValue(stmt.get(), 4, ColumnType::kInteger,
              state.percent ? std::optional(std::to_string(*state.percent)) : std::nullopt);
    BindValue(stmt.get(), 5, ColumnType::kInteger,
              state.device_id ? std::optional(std::to_string(*state.device_id)) : std::nullopt);
    if (state.seconds) {
      sqlite3_bind_double(stmt.get(), 6, *state.seconds);
    } else {
      sqlite3_bind_null(stmt.get(), 6);
    }
    BindText(stmt.get(), 7, state.last_outcome);
    BindText(stmt.get(), 8, state.status);
    BindText(stmt.get(), 9, state.updated);
    return Step(stmt.get()) ? "" : Error(file_, db, "cannot write the station");
  });
}

std::string ProductionRecord::ReadStations(StationStates& states) const {
  states.clear();
  return ReadFrom(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 5) return {};
    Stmt stmt = Prepare(db,
                        "SELECT station, port, phase, percent, device_id, seconds, last_outcome, "
                        "status, updated FROM stations ORDER BY station, port");
    if (!stmt) return Error(file_, db, "cannot read the stations");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      sqlite3_stmt* s = stmt.get();
      StationState state;
      state.station = ColumnText(s, 0).value_or("");
      state.port = ColumnText(s, 1).value_or("");
      state.phase = ColumnText(s, 2).value_or("");
      if (sqlite3_column_type(s, 3) != SQLITE_NULL) state.percent = sqlite3_column_int(s, 3);
      if (sqlite3_column_type(s, 4) != SQLITE_NULL) {
        state.device_id = static_cast<long>(sqlite3_column_int64(s, 4));
      }
      if (sqlite3_column_type(s, 5) != SQLITE_NULL) state.seconds = sqlite3_column_double(s, 5);
      state.last_outcome = ColumnText(s, 6).value_or("");
      state.status = ColumnText(s, 7).value_or("");
      state.updated = ColumnText(s, 8).value_or("");
      states.push_back(std::move(state));
    }
    return rc == SQLITE_DONE ? "" : Error(file_, db, "cannot read the stations");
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
  text(RealText(row.duration_s, 3));
  text(row.id_note);
  text(row.phase);
  number(row.blocks_acked);
  text(row.tool_version);
  return v;
}

}  // namespace quellmark

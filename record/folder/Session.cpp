#include "record/folder/Session.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "record/Numbers.h"

namespace quellmark::folder {
namespace {

// Opens the file (creating it when `create`) with the settings every connection uses.
Db Open(const std::filesystem::path& file, bool create, std::string& error) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's own locking of the connection, so one connection must not be used
  // by two threads at once.
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(PathText(file).c_str(), &raw, flags, nullptr);
  // SQLite usually hands out a handle even when opening fails. Owning it before the check gets it
  // closed, after Error has read its message.
  Db db(raw);
  if (rc != SQLITE_OK) {
    error = Error(file, raw, "cannot open");
    return nullptr;
  }
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

// With extended result codes on, the primary code sits in the low byte: SQLITE_BUSY_SNAPSHOT is
// 517, and 517 & 0xff is 5, SQLITE_BUSY.
bool Busy(int rc) {
  return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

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
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    std::string mode;
    // WAL mode is stored in the file, so asking first spares later connections the change that
    // needs the file to itself.
    int rc = JournalMode(db, "PRAGMA journal_mode", mode);
    if (rc == SQLITE_OK && mode != "wal") rc = JournalMode(db, "PRAGMA journal_mode = WAL", mode);
    if (rc == SQLITE_OK && mode == "wal") return true;
    // Anything but a busy file (not a database, no right to write) is final.
    if (rc != SQLITE_OK && !Busy(rc)) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// SQLite takes file names as UTF-8. The copy through iterators also works where u8string gives
// char8_t characters.
std::string PathText(const std::filesystem::path& file) {
  const auto u8 = file.u8string();
  return std::string(u8.begin(), u8.end());
}

// Call it before anything else runs on the connection, or the message may belong to another call.
// A null `db` leaves SQLite's part out, for errors that are not SQLite's, such as a schema that is
// too new.
std::string Error(const std::filesystem::path& file, sqlite3* db, std::string_view what) {
  std::string text = PathText(file.filename()) + ": " + std::string(what);
  if (db) text += std::string(": ") + sqlite3_errmsg(db);
  return text;
}

// Runs every statement in the text and stops at the first that fails, which lets one migration
// step hold several.
bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Compiles only the first statement of the text. A null result leaves the reason on the connection
// for Error.
Stmt Prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) return nullptr;
  return Stmt(raw);
}

// Meant for statements that return no rows: a row counts as failure here, and so does a null
// statement.
bool Step(sqlite3_stmt* stmt) {
  return stmt && sqlite3_step(stmt) == SQLITE_DONE;
}

void BindText(sqlite3_stmt* s, int i, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may pass temporaries such as
  // the result of UtcText.
  sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The column's type decides what is stored: "42" goes in as a number for an integer column and as
// text for a text column. A missing value becomes NULL, unlike an empty string.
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
  // The text is fetched before its byte count, because fetching may convert a number to text and
  // the count must be that of the converted form.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, c)));
}

RecordValues RowValues(sqlite3_stmt* s) {
  RecordValues values;
  const int n = sqlite3_column_count(s);
  for (int c = 0; c < n; ++c) values.push_back(ColumnText(s, c));
  return values;
}

// A newly created file reads 0, the version from which Migrate runs every step; -1 means the
// version could not be read.
int UserVersion(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) return -1;
  Stmt stmt(raw);
  return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : -1;
}

// Column names are replaced, even when no row follows, while rows are added to those already in
// the table.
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

std::string WriteTransaction(const std::filesystem::path& file, const Body& before,
                             const Body& body) {
  std::string error;
  Db db = Open(file, true, error);
  if (!db) return error;
  // A file this user may not write opens all the same, read-only and without a word: found out
  // here, before anything is asked of it (and so before a job touches its board).
  if (sqlite3_db_readonly(db.get(), "main") == 1) {
    return Error(file, nullptr, "cannot write: this user may only read it");
  }
  // WAL lets readers and several writing processes share the file; FULL makes every committed
  // row survive a killed process or a power cut.
  if (!UseWal(db.get()) || !Exec(db.get(), "PRAGMA synchronous = FULL")) {
    return Error(file, db.get(), "cannot set up");
  }
  if (!Exec(db.get(), "BEGIN IMMEDIATE")) return Error(file, db.get(), "cannot write");
  std::string result = before(db.get());
  if (result.empty()) result = body(db.get());
  if (result.empty() && !Exec(db.get(), "COMMIT")) result = Error(file, db.get(), "cannot commit");
  if (!result.empty()) Exec(db.get(), "ROLLBACK");
  return result;
}

std::string ReadExisting(const std::filesystem::path& file, const Body& body) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    return PathText(file.filename()) + ": no production record in this folder";
  }
  std::string error;
  // Without the create flag, a file that vanished after the check gives an error and not a new
  // empty database.
  Db db = Open(file, false, error);
  if (!db) return error;
  return body(db.get());
}

// A missing file is success and the body never runs, so callers must reset their results
// beforehand.
std::string ReadIfThere(const std::filesystem::path& file, const Body& body) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  return ReadExisting(file, body);
}

}  // namespace quellmark::folder

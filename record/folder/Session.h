// The folder record's SQLite session: how the file is opened (busy handling, WAL), how a write
// transaction and a read are run on it, and the statement helpers every room of the record uses.
// It knows no table: the schema is record/folder/Schema, the tables are the rooms above it.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "record/JobRecord.h"

namespace quellmark::folder {

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// How long a writer waits for another process's transaction before it gives up.
inline constexpr int kBusyTimeoutMs = 15000;

// A path as UTF-8 text.
std::string PathText(const std::filesystem::path& file);
// "production.sqlite: <what>: <SQLite's message>" (the message only with `db`).
std::string Error(const std::filesystem::path& file, sqlite3* db, std::string_view what);

bool Exec(sqlite3* db, const char* sql);
// The statement, or nothing when it cannot be prepared.
Stmt Prepare(sqlite3* db, const std::string& sql);
// Steps a statement that returns no row: true when it ran to its end.
bool Step(sqlite3_stmt* stmt);
void BindText(sqlite3_stmt* s, int i, const std::string& text);
void BindValue(sqlite3_stmt* s, int i, ColumnType type, const std::optional<std::string>& value);
// A column's text; nothing for NULL.
std::optional<std::string> ColumnText(sqlite3_stmt* s, int c);
// Every column of the statement's row, as text.
RecordValues RowValues(sqlite3_stmt* s);
// The file's schema version (PRAGMA user_version); -1 when it cannot be read.
int UserVersion(sqlite3* db);
// Fills `table` with the rows of a statement.
std::string Fill(const std::filesystem::path& file, sqlite3* db, sqlite3_stmt* stmt,
                 RecordTable& table);

using Body = std::function<std::string(sqlite3*)>;
// Runs `body` in a write transaction of its own (BEGIN IMMEDIATE, WAL, full sync), creating the
// file when it is not there; `before` runs first inside the same transaction (the schema's
// update). Committed when both return empty, rolled back otherwise.
std::string WriteTransaction(const std::filesystem::path& file, const Body& before,
                             const Body& body);
// Runs `body` on the file as it is, for reading: nothing is created, nothing written. A missing
// file is an error ("no production record in this folder").
std::string ReadExisting(const std::filesystem::path& file, const Body& body);
// The same, but a missing file is no error: `body` is not run and nothing is returned.
std::string ReadIfThere(const std::filesystem::path& file, const Body& body);

}  // namespace quellmark::folder

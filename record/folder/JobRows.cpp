#include "record/folder/JobRows.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <string_view>

#include "record/StationName.h"
#include "record/Tables.h"
#include "record/folder/InTransaction.h"
#include "record/folder/Ledger.h"
#include "record/folder/Schema.h"
#include "record/reports/Outcomes.h"

namespace quellmark {

// Builds the column list and the placeholders from kRecordColumns in one pass, so the two cannot
// drift apart. `file` serves the error text only.
std::string folder::InsertJobRow(const std::filesystem::path& file, sqlite3* db,
                                 const JobRecord& row) {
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
    // SQLite numbers parameters from 1, so the index goes up before it is written: "?1", then
    // "?2". A nonzero index also tells the next round to put a comma first.
    values += std::to_string(++index);
  }
  std::string sql = "INSERT INTO jobs (";
  sql += columns;
  sql += ", line_state) VALUES (";
  sql += values;
  // line_state is not among kRecordColumns, so it is written as a literal: 0 for a row waiting for
  // the line, NULL for one that is not meant for it.
  sql += row.for_line ? ", 0)" : ", NULL)";
  Stmt stmt = Prepare(db, sql);
  if (!stmt) return Error(file, db, "cannot write");
  const RecordValues v = ValuesOf(row);
  // ValuesOf must give its values in the order of kRecordColumns, as value i goes to parameter i +
  // 1.
  for (std::size_t i = 0; i < kRecordColumnCount; ++i) {
    BindValue(stmt.get(), static_cast<int>(i + 1), kRecordColumns[i].type, v[i]);
  }
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) return Error(file, db, "cannot write the row");
  return {};
}

// A file at the current schema or later gets the plain list; only an older one is asked which
// columns it has.
std::string folder::ScanColumnsIn(sqlite3* db, const RecordFilter& filter) {
  if (folder::UserVersion(db) >= kRecordSchemaVersion) return ScanColumns(filter);
  std::vector<std::string> there;
  folder::Stmt info = folder::Prepare(db, "PRAGMA table_info(jobs)");
  while (info && sqlite3_step(info.get()) == SQLITE_ROW) {
    there.push_back(folder::ColumnText(info.get(), 1).value_or(""));
  }
  std::string list;
  for (const auto& name : ScanColumnNames(filter)) {
    if (!list.empty()) list += ", ";
    // The alias keeps both name and position: a missing column x is read as "NULL AS x", so the
    // caller sees the same columns for each schema.
    if (std::find(there.begin(), there.end(), name) == there.end()) list += "NULL AS ";
    list += name;
  }
  return list;
}

namespace {

// What the row of a job whose process ended in it will say once the next process in the folder
// writes it (Ledger's AddKilledRow), for each identifier such a job sent or had acknowledged:
// a reader shows the board it may be on at once, without waiting for that start. A job of a
// process that still runs (or of another computer, where a copy of the folder may run) is its
// own; one that never sent its identifier touched no board with it.
std::string LeftByEndedProcesses(const std::filesystem::path& file, sqlite3* db,
                                 const RecordFilter& filter, const std::vector<std::string>& columns,
                                 const RowSink& sink) {
  using namespace folder;
  if (UserVersion(db) < kSchemaWithOwners || !FilterTakesUnended(filter)) return {};
  // Sent and not settled, by the state's index; acknowledged without a row, among the newest
  // entries only (a process's jobs in flight when it ended are its last ones, and the next
  // process settles them), so that a record of a million jobs is not walked for each scan.
  const std::string programmed = SqlLiteral(kIdProgrammed);
  const std::string columns_of = "SELECT i.entry, i.job_uid, i.taken, i.station, i.port, "
                                 "i.device_id, i.state = " + programmed + ", i.owner FROM "
                                 "identifiers i WHERE ";
  const std::string rowless = " AND NOT EXISTS (SELECT 1 FROM jobs j WHERE j.uid = i.job_uid)";
  Stmt stmt = Prepare(db, columns_of + "i.state = " + SqlLiteral(kLedgerSending) + rowless +
                              " UNION ALL " + columns_of + "i.state = " + programmed +
                              " AND i.entry > (SELECT coalesce(max(entry), 0) - 1024 FROM "
                              "identifiers)" + rowless + " ORDER BY 1");
  if (!stmt) return Error(file, db, "cannot read");
  const std::string now = UtcText(std::chrono::system_clock::now());
  RecordRow values;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const std::string owner = ColumnText(stmt.get(), 7).value_or("");
    if (owner.empty() || !ProcessOfThisComputer(owner) || ProcessRunning(owner)) continue;
    const UnendedJob job{.uid = ColumnText(stmt.get(), 1),
                         .started = ColumnText(stmt.get(), 2).value_or(""),
                         .ended = now,
                         .station = ColumnText(stmt.get(), 3).value_or(""),
                         .port = ColumnText(stmt.get(), 4).value_or(""),
                         .device_id = sqlite3_column_int64(stmt.get(), 5),
                         .acknowledged = sqlite3_column_int(stmt.get(), 6) != 0,
                         .status = kStatusKilled,
                         .id_note = kGapKilled};
    if (!UnendedAnswers(filter, job)) continue;
    // The sink may have moved the row before out.
    UnendedRow(job, columns, values);
    sink(values);
  }
  return rc == SQLITE_DONE ? std::string() : Error(file, db, "cannot read");
}

}  // namespace

std::string JobRows::Add(const JobRecord& row) const {
  return folder::WriteUpToDate(file_,
                               [&](sqlite3* db) { return folder::InsertJobRow(file_, db, row); });
}

std::string JobRows::Read(const RecordFilter& filter, RecordTable& table) const {
  table = {};
  // Moves each row out of Scan's buffer instead of copying it. After an error the table keeps the
  // rows that came before it.
  return Scan(filter, table.columns,
              [&table](RecordRow& row) { table.rows.push_back(std::move(row)); });
}

std::string JobRows::Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                          const RowSink& row) const {
  using namespace folder;
  columns.clear();
  return ReadExisting(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) == 0) return {};  // created, but no row written yet
    const FilterSql where = FilterClause(filter, "jobs");
    // Every row: walked along the end's index, one at a time. A filter's rows: found by its
    // index, then put in order.
    Stmt stmt = Prepare(db, "SELECT " + ScanColumnsIn(db, filter) + " FROM jobs WHERE 1" +
                                where.conditions + " ORDER BY " +
                                ScanOrder(ScanDialect::kSqlite, !where.conditions.empty()));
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
    if (rc != SQLITE_DONE) return Error(file_, db, "cannot read");
    return LeftByEndedProcesses(file_, db, filter, columns, row);
  });
}

std::string JobRows::CountBoards(const std::string& since_utc, BoardCounts& counts) const {
  using namespace folder;
  counts = {};
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 1) return {};
    // Counted as every report counts them (record/reports/Outcomes).
    const std::string green = SqlList(OutcomesCountedAs(Counted::kGreen));
    const std::string check = SqlList(OutcomesCountedAs(Counted::kCheck));
    // Each IN test is 0 or 1, so SUM counts the matches, and COALESCE turns the NULL of an empty
    // sum into 0. Red is whatever is neither green nor check, so an outcome in no list counts as
    // red. Two green rows, one check and one other give 2, 1 and 1.
    Stmt stmt = Prepare(db, "SELECT COALESCE(SUM(outcome IN " + green + "), 0), COALESCE(SUM(" +
                                "outcome NOT IN " + green + " AND outcome NOT IN " + check +
                                "), 0), COALESCE(SUM(outcome IN " + check + "), 0) FROM jobs " +
                                "WHERE ended >= ?1 AND outcome NOT IN " +
                                SqlList(OutcomesCountedAs(Counted::kNotABoard)));
    if (!stmt) return Error(file_, db, "cannot read");
    // Compared as text, which follows time order as long as `since_utc` is written in the same
    // form as `ended`.
    BindText(stmt.get(), 1, since_utc);
    // An aggregate without GROUP BY gives one row even for an empty table, so no row means a
    // failure.
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file_, db, "cannot read");
    counts.green = sqlite3_column_int64(stmt.get(), 0);
    counts.red = sqlite3_column_int64(stmt.get(), 1);
    counts.check = sqlite3_column_int64(stmt.get(), 2);
    return {};
  });
}

std::string JobRows::OutcomeOfJob(const std::string& uid, std::string& outcome) const {
  using namespace folder;
  outcome.clear();
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 1) return {};
    Stmt stmt = Prepare(db, "SELECT outcome FROM jobs WHERE uid = ?1");
    if (!stmt) return Error(file_, db, "cannot read");
    BindText(stmt.get(), 1, uid);
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) outcome = ColumnText(stmt.get(), 0).value_or("");
    // An unknown uid is no error: `outcome` stays empty, just as for a job whose outcome is NULL.
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? std::string() : Error(file_, db, "cannot read");
  });
}

std::string JobRows::LastRates(const std::string& port, std::int32_t& boot_rate,
                               std::int32_t& firmware_rate) const {
  using namespace folder;
  boot_rate = 0;
  firmware_rate = 0;
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < 1) return {};
    // The latest green job of the port whose boot loader answered, and of its firmware.
    const std::string green = SqlLiteral(kOutcomeGreen);
    // The two rates are looked up separately, highest id first, and may come from different jobs:
    // if the newest green job has a boot rate but no firmware rate, the latter comes from an
    // earlier one.
    Stmt stmt = Prepare(db, "SELECT (SELECT boot_rate FROM jobs WHERE port = ?1 AND outcome = " +
                                green + " AND boot_rate IS NOT NULL ORDER BY id DESC LIMIT 1), " +
                                "(SELECT firmware_rate FROM jobs WHERE port = ?1 AND outcome = " +
                                green + " AND firmware_rate IS NOT NULL ORDER BY id DESC LIMIT 1)");
    if (!stmt) return Error(file_, db, "cannot read");
    BindText(stmt.get(), 1, port);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file_, db, "cannot read");
    // A subquery that finds no job gives NULL, which reads as 0 here, so 0 means that no rate is
    // known.
    boot_rate = sqlite3_column_int(stmt.get(), 0);
    firmware_rate = sqlite3_column_int(stmt.get(), 1);
    return {};
  });
}

}  // namespace quellmark

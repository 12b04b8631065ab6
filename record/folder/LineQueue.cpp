/*
 * Keeps the folder's side of the numbering line in the record file: the block of identifiers on
 * hand, the requests for new blocks, the gaps, and which job rows and gaps still have to reach the
 * line. Readers look at the file's schema version first and give an empty result where it predates
 * the tables they need; writers go through WriteUpToDate, so statements that belong together take
 * effect together. A request is noted under a token, then ends when its block is stored or when it
 * is resolved with gaps. Rows and gaps share one set of codes: 0 waits, 1 is sent, 2 is set aside
 * with a reason.
 */
#include "record/folder/LineQueue.h"

#include <chrono>

#include "record/StationName.h"
#include "record/Tables.h"
#include "record/folder/InTransaction.h"
#include "record/folder/Ledger.h"
#include "record/folder/Schema.h"

namespace quellmark {
namespace {

using namespace folder;

// The block as a file of schema `version` holds it.
std::string ReadBlock(const std::filesystem::path& file, sqlite3* db, int version,
                      LineBlock& block) {
  block = {};
  // A file from before the line has no line_block table, so selecting from it would fail; the
  // default block is the answer instead.
  if (version < kSchemaWithLine) return {};
  // The holder came with the ledger, the owner with the entries' owners.
  Stmt stmt = Prepare(
      db, version < kSchemaWithLedger
              ? "SELECT first_id, last_id, next_id, in_use, '', '' FROM line_block"
          : version < kSchemaWithOwners
              ? "SELECT first_id, last_id, next_id, in_use, holder, '' FROM line_block"
              : "SELECT first_id, last_id, next_id, in_use, holder, owner FROM line_block");
  if (!stmt) return Error(file, db, "cannot read the block");
  // A single step is enough because the table is kept to one row. SQLITE_DONE means that no block
  // was ever stored: that is no error, and the block stays at its defaults.
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    block.first = sqlite3_column_int64(stmt.get(), 0);
    block.last = sqlite3_column_int64(stmt.get(), 1);
    block.next = sqlite3_column_int64(stmt.get(), 2);
    block.in_use = sqlite3_column_int64(stmt.get(), 3) != 0;
    block.holder = ColumnText(stmt.get(), 4).value_or("");
    block.owner = ColumnText(stmt.get(), 5).value_or("");
  } else if (rc != SQLITE_DONE) {
    return Error(file, db, "cannot read the block");
  }
  return {};
}

// The gaps `where` holds, in the order they were noted.
std::string GapsWhere(const std::filesystem::path& file, sqlite3* db, const char* where,
                      std::vector<LineGap>& gaps) {
  // `where` becomes part of the SQL text and is not bound, so it must be a fixed condition from
  // the code, as the callers' "sent = 0" is, and never a value read from outside. Results are
  // appended: callers clear `gaps` themselves. The order by rowid gives the order of insertion.
  Stmt stmt = Prepare(db, std::string("SELECT uid, first_id, last_id, station, noted, reason FROM "
                                      "line_gaps WHERE ") +
                              where + " ORDER BY rowid");
  if (!stmt) return Error(file, db, "cannot read the gaps");
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    gaps.push_back({ColumnText(stmt.get(), 0).value_or(""), sqlite3_column_int64(stmt.get(), 1),
                    sqlite3_column_int64(stmt.get(), 2), ColumnText(stmt.get(), 3).value_or(""),
                    ColumnText(stmt.get(), 4).value_or(""), ColumnText(stmt.get(), 5).value_or("")});
  }
  // The loop ends on anything but a row. Only SQLITE_DONE means the list is complete; on an error,
  // `gaps` keeps what was read up to then.
  return rc == SQLITE_DONE ? "" : Error(file, db, "cannot read the gaps");
}

// Ends a request for a block. It opens no transaction, so that the caller can join it to the
// change that answers the request. A token that is not there deletes nothing and still succeeds;
// `what` is the caller's wording for a failure.
std::string ForgetRequest(const std::filesystem::path& file, sqlite3* db, const std::string& token,
                          const char* what) {
  Stmt forget = Prepare(db, "DELETE FROM line_requests WHERE token = ?1");
  if (!forget) return Error(file, db, what);
  BindText(forget.get(), 1, token);
  return Step(forget.get()) ? "" : Error(file, db, what);
}

}  // namespace

// Takes the file to be at the current schema instead of asking its version, so it belongs inside
// WriteUpToDate, after the update; a reader of a possibly older file uses LoadBlock.
std::string folder::LoadBlockIn(const std::filesystem::path& file, sqlite3* db, LineBlock& block) {
  return ReadBlock(file, db, kRecordSchemaVersion, block);
}

// Writes the whole block, replacing the stored one, within the caller's transaction. The row goes
// in under the constant key one = 1: the updates of line_block elsewhere have no WHERE clause and
// ReadBlock takes the first row, so both count on there being one row.
std::string folder::StoreBlockIn(const std::filesystem::path& file, sqlite3* db,
                                 const LineBlock& block) {
  Stmt stmt = Prepare(db,
                      "INSERT OR REPLACE INTO line_block (one, first_id, last_id, next_id, "
                      "in_use, holder, owner) VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6)");
  if (!stmt) return Error(file, db, "cannot write the block");
  sqlite3_bind_int64(stmt.get(), 1, block.first);
  sqlite3_bind_int64(stmt.get(), 2, block.last);
  sqlite3_bind_int64(stmt.get(), 3, block.next);
  sqlite3_bind_int64(stmt.get(), 4, block.in_use ? 1 : 0);
  BindText(stmt.get(), 5, block.holder);
  // An owner is stored only with a block in use. Once in_use is off, the column is emptied even if
  // `block.owner` still names a process; the holder is stored either way.
  BindText(stmt.get(), 6, block.in_use ? block.owner : std::string());
  return sqlite3_step(stmt.get()) == SQLITE_DONE ? "" : Error(file, db, "cannot write the block");
}

// OR IGNORE makes a gap that collides with a stored one a success that changes nothing, so the
// stored gap keeps its reason and its sent state. The sent column is not named here and starts at
// the table's default. Runs in the caller's transaction, as the ledger needs when it settles an
// entry and notes its gap together.
std::string folder::InsertGap(const std::filesystem::path& file, sqlite3* db, const LineGap& gap) {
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

std::string LineQueue::LoadBlock(LineBlock& block) const {
  // Reset before the file is opened, so that a caller never sees an earlier block when there is
  // nothing to read.
  block = {};
  return ReadIfThere(file_,
                     [&](sqlite3* db) { return ReadBlock(file_, db, UserVersion(db), block); });
}

// Lists the tokens of requests that neither StoreNewBlock nor ResolveBlockRequest has ended, by
// the time they were noted.
std::string LineQueue::ReadBlockRequests(std::vector<std::string>& tokens) const {
  tokens.clear();
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithLedger) return {};  // no request was ever noted
    Stmt stmt = Prepare(db, "SELECT token FROM line_requests ORDER BY noted");
    if (!stmt) return Error(file_, db, "cannot read");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      tokens.push_back(ColumnText(stmt.get(), 0).value_or(""));
    }
    return rc == SQLITE_DONE ? "" : Error(file_, db, "cannot read");
  });
}

// Tells whether this folder ever dealt with the line, by adding up two counts. A block counts when
// last_id >= first_id, even when used up: 100 to 199 with next_id 200 still gives 1. Ledger
// entries from the line count in any state, returned ones included.
std::string LineQueue::JoinedLine(bool& joined) const {
  joined = false;
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    const int version = UserVersion(db);
    if (version < kSchemaWithLine) return {};
    // Before the ledger, a row that waited for or reached the line told it.
    Stmt stmt = Prepare(db, version < kSchemaWithLedger
                                ? std::string(
                                      "SELECT (SELECT count(*) FROM line_block WHERE last_id >= "
                                      "first_id) + (SELECT count(*) FROM jobs WHERE line_state IS "
                                      "NOT NULL AND device_id IS NOT NULL)")
                                : "SELECT (SELECT count(*) FROM line_block WHERE last_id >= "
                                  "first_id) + (SELECT count(*) FROM identifiers WHERE source = " +
                                      SqlLiteral(kSourceLine) + ")");
    // A SELECT of plain subqueries always yields exactly one row, so anything else here is a
    // failure and not an empty answer.
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file_, db, "cannot read");
    joined = sqlite3_column_int64(stmt.get(), 0) > 0;
    return {};
  });
}

// Storing the block and dropping its request is one transaction. Apart, a process that ended
// between the two would leave a request that looks unanswered although its block is already here.
std::string LineQueue::StoreNewBlock(const LineBlock& block, const std::string& token) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    if (auto error = StoreBlockIn(file_, db, block); !error.empty()) return error;
    return ForgetRequest(file_, db, token, "cannot write the block");
  });
}

// Leaves a trace of the request in the file, which stays until the token is forgotten, so that a
// later process can find it through ReadBlockRequests.
std::string LineQueue::NoteBlockRequest(const std::string& token) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, "INSERT INTO line_requests (token, noted) VALUES (?1, ?2)");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, token);
    BindText(stmt.get(), 2, UtcText(std::chrono::system_clock::now()));
    return Step(stmt.get()) ? "" : Error(file_, db, "cannot write");
  });
}

// Ends a request without storing a block. The gaps go in before the token is deleted, and an error
// in any of them returns early, so the request is not forgotten while its gaps are missing. With
// no gaps it only forgets the token.
std::string LineQueue::ResolveBlockRequest(const std::string& token,
                                           const std::vector<LineGap>& gaps) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    for (const auto& gap : gaps) {
      if (auto error = InsertGap(file_, db, gap); !error.empty()) return error;
    }
    return ForgetRequest(file_, db, token, "cannot write");
  });
}

// Gives up the rest of the block, which the caller describes in `gap`. With a block of 100 to 199
// and next_id 150, next_id becomes 200 and nothing is left to take. first_id and last_id stay, so
// JoinedLine and ReadLineSeen still count the block.
std::string LineQueue::RetireBlock(const LineGap& gap) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    if (auto error = InsertGap(file_, db, gap); !error.empty()) return error;
    Stmt stmt = Prepare(db, "UPDATE line_block SET next_id = last_id + 1, in_use = 0");
    return Step(stmt.get()) ? "" : Error(file_, db, "cannot write the block");
  });
}

std::string LineQueue::AddGap(const LineGap& gap) const {
  return WriteUpToDate(file_, [&](sqlite3* db) { return InsertGap(file_, db, gap); });
}

std::string LineQueue::ReadWaiting(RecordTable& table) const {
  table = {};
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithLine) return {};
    // line_state 0 picks the rows that wait. Rows with NULL there have nothing to do with the line
    // and fail the comparison. Order by id hands them over in the order they were added.
    Stmt stmt = Prepare(
        db, "SELECT " + ScanColumnsIn(db, {}) + " FROM jobs WHERE line_state = 0 ORDER BY id");
    if (!stmt) return Error(file_, db, "cannot read");
    return Fill(file_, db, stmt.get(), table);
  });
}

// Takes the row out of ReadWaiting and CountWaiting, while ReadAllForLine still returns it. A uid
// without a row changes nothing and is no error.
std::string LineQueue::MarkSent(const std::string& uid) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, "UPDATE jobs SET line_state = 1 WHERE uid = ?1");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, uid);
    return sqlite3_step(stmt.get()) == SQLITE_DONE ? "" : Error(file_, db, "cannot write");
  });
}

std::string LineQueue::StoreBlock(const LineBlock& block) const {
  return WriteUpToDate(file_, [&](sqlite3* db) { return StoreBlockIn(file_, db, block); });
}

// Puts a row or a gap out of the queue with the reason kept in line_error. State 2 is in neither
// the waiting lists nor ReadAllForLine, so one item that cannot go does not come up again with
// each pass; ReadSetAside is where it shows.
std::string LineQueue::SetAside(const std::string& uid, bool gap, const std::string& reason) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, gap ? "UPDATE line_gaps SET sent = 2, line_error = ?2 WHERE uid = ?1"
                                : "UPDATE jobs SET line_state = 2, line_error = ?2 WHERE uid = ?1");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, uid);
    BindText(stmt.get(), 2, reason);
    return Step(stmt.get()) ? "" : Error(file_, db, "cannot write");
  });
}

std::string LineQueue::ReadSetAside(std::vector<std::string>& lines) const {
  lines.clear();
  return ReadExisting(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithLedger) return {};
    // COALESCE is needed because joining text with NULL gives NULL in SQLite: without it, an item
    // with no line_error would lose its uid as well.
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

std::string LineQueue::ReadWaitingGaps(std::vector<LineGap>& gaps) const {
  gaps.clear();
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithLine) return {};
    return GapsWhere(file_, db, "sent = 0", gaps);
  });
}

std::string LineQueue::ReadGaps(const RecordFilter& filter, std::vector<LineGap>& gaps) const {
  gaps.clear();
  // A filter that rules gaps out is answered without opening the file.
  if (!FilterTakesGaps(filter)) return {};
  std::vector<LineGap> all;
  const std::string error = ReadExisting(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithLine) return {};
    // The condition "1" takes every gap, whatever its sent state; the filter is applied afterwards
    // in code by GapAnswers, which keeps the order in which they were noted.
    return GapsWhere(file_, db, "1", all);
  });
  for (auto& gap : all) {
    if (GapAnswers(filter, gap)) gaps.push_back(std::move(gap));
  }
  return error;
}

std::string LineQueue::MarkGapSent(const std::string& uid) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, "UPDATE line_gaps SET sent = 1 WHERE uid = ?1");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, uid);
    return sqlite3_step(stmt.get()) == SQLITE_DONE ? "" : Error(file_, db, "cannot write");
  });
}

std::string LineQueue::CountWaiting(std::int64_t& rows, std::int64_t& gaps) const {
  rows = gaps = 0;
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithLine) return {};
    // Both counts come from one statement, so they describe the same moment of the file.
    Stmt stmt = Prepare(db,
                        "SELECT (SELECT count(*) FROM jobs WHERE line_state = 0), "
                        "(SELECT count(*) FROM line_gaps WHERE sent = 0)");
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file_, db, "cannot read");
    rows = sqlite3_column_int64(stmt.get(), 0);
    gaps = sqlite3_column_int64(stmt.get(), 1);
    return {};
  });
}

// Gives the highest identifier of the line this folder knows of, -1 without any, and the line's
// noted identity, empty when none is.
std::string LineQueue::ReadLineSeen(std::string& identity, std::int64_t& highest) const {
  identity.clear();
  highest = -1;
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    const int version = UserVersion(db);
    if (version < kSchemaWithLedger) return {};
    // What this folder knows of the line even before it noted it: its block and the line's
    // identifiers in its ledger.
    Stmt stmt = Prepare(
        db, std::string("SELECT max(coalesce((SELECT max(last_id) FROM line_block WHERE last_id >= "
                        "first_id), -1), coalesce((SELECT max(device_id) FROM identifiers WHERE "
                        "source = ") +
                SqlLiteral(kSourceLine) + "), -1)" +
                (version < kSchemaWithOwners
                     ? "), ''"
                     : ", coalesce((SELECT highest FROM line_seen), -1)), coalesce((SELECT "
                       "identity FROM line_seen), '')"));
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file_, db, "cannot read");
    highest = sqlite3_column_int64(stmt.get(), 0);
    identity = ColumnText(stmt.get(), 1).value_or("");
    return {};
  });
}

// Keeps one row of what was seen of the line. An empty `identity` leaves the stored one alone, and
// `highest` only rises: with 250 stored, noting 199 keeps 250 and noting 300 makes it 300.
std::string LineQueue::NoteLineSeen(const std::string& identity, std::int64_t highest) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db,
                        "INSERT INTO line_seen (one, identity, highest) VALUES (1, ?1, ?2) ON "
                        "CONFLICT (one) DO UPDATE SET identity = CASE WHEN ?1 <> '' THEN ?1 ELSE "
                        "identity END, highest = max(highest, ?2)");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, identity);
    sqlite3_bind_int64(stmt.get(), 2, highest);
    return Step(stmt.get()) ? "" : Error(file_, db, "cannot write");
  });
}

// Collects what the line should have from this folder, sent or still waiting, in contrast to
// ReadWaiting and ReadWaitingGaps. What was set aside is left out. An error while filling the rows
// returns before any gap is read.
std::string LineQueue::ReadAllForLine(RecordTable& rows, std::vector<LineGap>& gaps) const {
  rows = {};
  gaps.clear();
  return ReadExisting(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithLine) return {};
    Stmt stmt = Prepare(db, "SELECT " + ScanColumnsIn(db, {}) +
                                " FROM jobs WHERE line_state IN (0, 1) ORDER BY id");
    if (!stmt) return Error(file_, db, "cannot read");
    if (auto error = Fill(file_, db, stmt.get(), rows); !error.empty()) return error;
    return GapsWhere(file_, db, "sent IN (0, 1)", gaps);
  });
}

}  // namespace quellmark

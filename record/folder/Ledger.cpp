#include "record/folder/Ledger.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "record/StationName.h"
#include "record/Tables.h"
#include "record/folder/InTransaction.h"
#include "record/folder/Schema.h"

namespace quellmark {
namespace {

using namespace folder;

std::string Now() {
  return UtcText(std::chrono::system_clock::now());
}

// The states an entry may move to `state` from: forward only (taken -> sending -> programmed or
// gap; taken -> gap or returned), or stay where it is.
std::string StatesBefore(std::string_view state) {
  if (state == kLedgerSending) return SqlList({kLedgerTaken, kLedgerSending});
  if (state == kIdProgrammed) return SqlList({kLedgerSending, kIdProgrammed});
  if (state == kIdGap) return SqlList({kLedgerTaken, kLedgerSending, kIdGap});
  return SqlList({kLedgerTaken});  // returned
}

std::string InsertEntry(const std::filesystem::path& file, sqlite3* db, const IdentifierTake& take,
                        std::int64_t id, const char* source, std::int64_t repeat_of) {
  Stmt stmt = Prepare(db,
                      "INSERT INTO identifiers (device_id, state, job_uid, station, port, source, "
                      "repeat_of, taken, owner) VALUES (?1, " + SqlLiteral(kLedgerTaken) +
                          ", ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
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
  BindText(stmt.get(), 8, ThisProcess());
  return Step(stmt.get()) ? "" : Error(file, db, "cannot enter the identifier");
}

// The highest identifier the file holds, by the tables of its schema `version`: before the
// ledger (schema 3) the rows were all there was, and the ledger began as a copy of them.
std::string HighestIn(const std::filesystem::path& file, sqlite3* db, int version,
                      std::int64_t& highest) {
  highest = -1;
  if (version < 1) return {};
  // Both by their device_id index, from the top: as fast with a million rows as with ten.
  Stmt stmt = Prepare(db, version < kSchemaWithLedger
                              ? std::string("SELECT coalesce(max(device_id), -1) FROM jobs")
                              : "SELECT max(coalesce((SELECT device_id FROM identifiers WHERE "
                                "state <> " + SqlLiteral(kLedgerReturned) +
                                    " ORDER BY device_id DESC LIMIT 1), -1), coalesce((SELECT "
                                    "max(device_id) FROM jobs), -1))");
  if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW) return Error(file, db, "cannot read");
  highest = sqlite3_column_int64(stmt.get(), 0);
  return {};
}

// The latest entry that holds `id` (a board may have it), with its job's row; `entry` 0 when the
// identifier is only named in an older row's passed-over list, or the file predates the ledger.
std::string FindHeldIn(const std::filesystem::path& file, sqlite3* db, int version,
                       std::uint16_t id, std::optional<HeldIdentifier>& held, std::int64_t& entry) {
  held.reset();
  entry = 0;
  if (version < 1) return {};
  Stmt stmt = Prepare(db, version < kSchemaWithLedger
                              ? "SELECT 0, id, ended, COALESCE(device_id_state, " +
                                    SqlLiteral(kIdGap) +
                                    ") FROM jobs WHERE device_id = ?1 ORDER BY id DESC LIMIT 1"
                              : "SELECT i.entry, COALESCE(j.id, 0), COALESCE(j.ended, i.taken), "
                                "i.state FROM identifiers i LEFT JOIN jobs j ON j.uid = "
                                "i.job_uid WHERE i.device_id = ?1 AND i.state <> " +
                                    SqlLiteral(kLedgerReturned) + " ORDER BY i.entry DESC LIMIT 1");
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

// Sets entry `entry` to `state` with `reason`, settled now; an entry settled already stays as it
// is.
std::string SettleEntry(const std::filesystem::path& file, sqlite3* db, std::int64_t entry,
                        const char* state, const std::string& reason) {
  Stmt stmt = Prepare(db, std::string("UPDATE identifiers SET state = ?2, reason = ?3, settled = "
                                      "?4 WHERE entry = ?1 AND state IN ") +
                              StatesBefore(state));
  if (!stmt) return Error(file, db, "cannot write the identifier");
  sqlite3_bind_int64(stmt.get(), 1, entry);
  BindText(stmt.get(), 2, state);
  BindText(stmt.get(), 3, reason);
  BindText(stmt.get(), 4, Now());
  return Step(stmt.get()) ? "" : Error(file, db, "cannot write the identifier");
}

// Settles entry `entry` (identifier `id` of `job_uid`, from `source`) that never left the tool: a
// folder's goes back; a line's goes back to the block when it was the last one taken from it,
// else it becomes a "not sent" gap there.
std::string SettleEntryUnsent(const std::filesystem::path& file, sqlite3* db, std::int64_t entry,
                              std::int64_t id, const std::string& job_uid,
                              const std::string& source, const std::string& station) {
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
  return SettleEntry(file, db, entry, back ? kLedgerReturned : kIdGap, back ? "" : kGapNotSent);
}

// The row of a job whose process ended in it, from its ledger entry `entry` (unless the job has a
// row): its identifier `state` (programmed, or a gap that may be on the board) and why.
std::string AddKilledRow(const std::filesystem::path& file, sqlite3* db, std::int64_t entry,
                         const char* state, const char* note) {
  Stmt stmt = Prepare(db,
                      "INSERT INTO jobs (uid, started, ended, station, port, mode, device_id, "
                      "device_id_state, outcome, update_results, config_results, status, "
                      "attempts, duration_s, id_note, phase, line_state) "
                      "SELECT i.job_uid, i.taken, ?1, i.station, i.port, '-', i.device_id, ?3, " +
                          SqlLiteral(kOutcomeKilled) +
                          ", '', '', " + SqlLiteral(kStatusKilled) + ", 0, 0, ?4, 'config', "
                          "CASE i.source WHEN " + SqlLiteral(kSourceLine) +
                          " THEN 0 ELSE NULL END FROM identifiers i WHERE i.entry = ?2 AND NOT "
                          "EXISTS (SELECT 1 FROM jobs j WHERE j.uid = i.job_uid)");
  if (!stmt) return Error(file, db, "cannot write the row");
  BindText(stmt.get(), 1, Now());
  sqlite3_bind_int64(stmt.get(), 2, entry);
  BindText(stmt.get(), 3, state);
  BindText(stmt.get(), 4, note);
  return Step(stmt.get()) ? "" : Error(file, db, "cannot write the row");
}

}  // namespace

std::string folder::SettleSending(const std::filesystem::path& file, sqlite3* db,
                                  const std::string& job_uid, const std::string& reason,
                                  const std::string& when) {
  Stmt settle = Prepare(db, "UPDATE identifiers SET state = " + SqlLiteral(kIdGap) +
                                ", reason = ?2, settled = ?3 WHERE job_uid = ?1 AND state = " +
                                SqlLiteral(kLedgerSending));
  if (!settle) return Error(file, db, "cannot write the row");
  BindText(settle.get(), 1, job_uid);
  BindText(settle.get(), 2, reason);
  BindText(settle.get(), 3, when);
  return Step(settle.get()) ? "" : Error(file, db, "cannot write the row");
}

std::string IdentifierLedger::HighestIdentifier(std::int64_t& highest) const {
  highest = -1;
  return ReadIfThere(file_,
                     [&](sqlite3* db) { return HighestIn(file_, db, UserVersion(db), highest); });
}

std::string IdentifierLedger::NextFolderIdentifier(std::int64_t floor, std::int64_t& next) const {
  std::int64_t highest = -1;
  const std::string error = HighestIdentifier(highest);
  next = std::max(floor, highest + 1);
  return error;
}

std::string IdentifierLedger::FindHeld(std::uint16_t id,
                                       std::optional<HeldIdentifier>& held) const {
  held.reset();
  return ReadIfThere(file_, [&](sqlite3* db) {
    std::int64_t entry = 0;
    return FindHeldIn(file_, db, UserVersion(db), id, held, entry);
  });
}

std::string IdentifierLedger::ReadLedger(RecordTable& table) const {
  table = {};
  return ReadExisting(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithLedger) return {};
    Stmt stmt = Prepare(db,
                        "SELECT device_id, state, reason, job_uid, station, port, source, "
                        "repeat_of FROM identifiers ORDER BY entry");
    if (!stmt) return Error(file_, db, "cannot read");
    return Fill(file_, db, stmt.get(), table);
  });
}

std::string IdentifierLedger::TakeFolderIdentifier(const IdentifierTake& take,
                                                   std::optional<std::uint16_t>& id,
                                                   std::optional<HeldIdentifier>& held) const {
  id.reset();
  held.reset();
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    std::int64_t chosen = 0;
    std::int64_t repeat_of = 0;
    if (take.wanted) {
      std::optional<HeldIdentifier> before;
      if (auto error = FindHeldIn(file_, db, kRecordSchemaVersion, *take.wanted, before, repeat_of);
          !error.empty()) {
        return error;
      }
      held = before;
      if (before && !take.reuse_allowed) return {};
      if (before && repeat_of == 0) repeat_of = -1;  // a repeat of an older row's identifier
      chosen = *take.wanted;
    } else {
      std::int64_t highest = -1;
      if (auto error = HighestIn(file_, db, kRecordSchemaVersion, highest); !error.empty()) {
        return error;
      }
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

std::string IdentifierLedger::TakeFromLineBlock(const IdentifierTake& take,
                                                std::optional<std::uint16_t>& id) const {
  id.reset();
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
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

std::string IdentifierLedger::MarkIdentifier(const std::string& job_uid, std::uint16_t id,
                                             const char* state, const std::string& reason) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, std::string("UPDATE identifiers SET state = ?3, reason = ?4, settled "
                                        "= ?5 WHERE job_uid = ?1 AND device_id = ?2 AND state "
                                        "IN ") +
                                StatesBefore(state));
    if (!stmt) return Error(file_, db, "cannot write the identifier");
    BindText(stmt.get(), 1, job_uid);
    sqlite3_bind_int64(stmt.get(), 2, id);
    BindText(stmt.get(), 3, state);
    BindText(stmt.get(), 4, reason);
    const bool settled =
        std::string_view(state) == kIdProgrammed || std::string_view(state) == kIdGap;
    if (settled) {
      BindText(stmt.get(), 5, Now());
    } else {
      sqlite3_bind_null(stmt.get(), 5);
    }
    if (!Step(stmt.get())) return Error(file_, db, "cannot write the identifier");
    if (sqlite3_changes(db) == 1) return {};
    // Not moved: not this job's, or settled already (by a process that took this one for dead).
    Stmt now = Prepare(db, "SELECT state FROM identifiers WHERE job_uid = ?1 AND device_id = ?2");
    if (!now) return Error(file_, db, "cannot read");
    BindText(now.get(), 1, job_uid);
    sqlite3_bind_int64(now.get(), 2, id);
    if (sqlite3_step(now.get()) != SQLITE_ROW) {
      return Error(file_, nullptr, "the identifier is not this job's");
    }
    return Error(file_, nullptr,
                 "DeviceId " + std::to_string(id) + " is " +
                     ColumnText(now.get(), 0).value_or("?") + " in the ledger already, not " +
                     state);
  });
}

std::string IdentifierLedger::SettleUnsent(const std::string& job_uid, std::uint16_t id,
                                           const std::string& station) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db,
                        "SELECT entry, source FROM identifiers WHERE job_uid = ?1 AND device_id = "
                        "?2 AND state = " + SqlLiteral(kLedgerTaken));
    if (!stmt) return Error(file_, db, "cannot read");
    BindText(stmt.get(), 1, job_uid);
    sqlite3_bind_int64(stmt.get(), 2, id);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return {};  // settled already
    const std::int64_t entry = sqlite3_column_int64(stmt.get(), 0);
    const std::string source = ColumnText(stmt.get(), 1).value_or(kSourceFolder);
    stmt.reset();
    return SettleEntryUnsent(file_, db, entry, id, job_uid, source, station);
  });
}

std::string IdentifierLedger::SettleLeftovers(const std::string& station, int& settled,
                                              bool elsewhere_gone) const {
  settled = 0;
  std::error_code ec;
  if (!std::filesystem::exists(file_, ec)) return {};
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    struct Left {
      std::int64_t entry, id;
      std::string job_uid, source, state, station;
    };
    std::vector<Left> left;
    std::vector<std::int64_t> rowless;  // acknowledged by a board, and the job left no row
    {
      // Only what a process that no longer runs left: a running one settles its own entries,
      // whatever became of the counter's lock file.
      const std::string programmed = SqlLiteral(kIdProgrammed);
      Stmt stmt = Prepare(db,
                          "SELECT i.entry, i.device_id, i.job_uid, i.source, i.state, i.station, "
                          "i.owner, i.state = " + programmed + " FROM identifiers i WHERE "
                          "i.state IN " + SqlList({kLedgerTaken, kLedgerSending}) +
                          " OR (i.state = " + programmed + " AND NOT EXISTS (SELECT 1 FROM jobs "
                          "j WHERE j.uid = i.job_uid)) ORDER BY i.entry");
      if (!stmt) return Error(file_, db, "cannot read");
      int rc;
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        const std::string owner = ColumnText(stmt.get(), 6).value_or("");
        if (!owner.empty() &&
            (ProcessRunning(owner) || (!elsewhere_gone && !ProcessOfThisComputer(owner)))) {
          continue;
        }
        if (sqlite3_column_int(stmt.get(), 7) != 0) {
          rowless.push_back(sqlite3_column_int64(stmt.get(), 0));
          continue;
        }
        left.push_back({sqlite3_column_int64(stmt.get(), 0), sqlite3_column_int64(stmt.get(), 1),
                        ColumnText(stmt.get(), 2).value_or(""),
                        ColumnText(stmt.get(), 3).value_or(kSourceFolder),
                        ColumnText(stmt.get(), 4).value_or(""),
                        ColumnText(stmt.get(), 5).value_or(station)});
      }
      if (rc != SQLITE_DONE) return Error(file_, db, "cannot read");
    }
    // Acknowledged by a board, but the job's row was never written: the row is written now.
    for (const std::int64_t entry : rowless) {
      if (auto error = AddKilledRow(file_, db, entry, kIdProgrammed, ""); !error.empty()) {
        return error;
      }
      settled += sqlite3_changes(db);
    }
    // Newest first, so that a line's identifiers taken last go back to the block in turn.
    for (auto it = left.rbegin(); it != left.rend(); ++it) {
      if (it->state == kLedgerTaken) {
        if (auto error = SettleEntryUnsent(file_, db, it->entry, it->id, it->job_uid, it->source,
                                           it->station);
            !error.empty()) {
          return error;
        }
      } else {
        if (auto error = SettleEntry(file_, db, it->entry, kIdGap, kGapKilled); !error.empty()) {
          return error;
        }
        // The board may hold it: the job gets a row of its own, so that the identifier shows
        // wherever a board's history and the gaps are looked for. On a line that row is the
        // identifier's one entry; without it, a gap is.
        if (auto error = AddKilledRow(file_, db, it->entry, kIdGap, kGapKilled); !error.empty()) {
          return error;
        }
        if (it->source == kSourceLine && sqlite3_changes(db) == 0) {
          if (auto error =
                  InsertGap(file_, db, JobGap(it->job_uid, it->id, it->station, kGapKilled));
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

}  // namespace quellmark

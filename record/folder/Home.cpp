/*
 * Reads and replaces the one row that says where the folder's record lives, and notes each
 * replacement of an earlier home in moves.
 */
#include "record/folder/Home.h"

#include <chrono>

#include "record/StationName.h"
#include "record/folder/Schema.h"

namespace quellmark {

using namespace folder;

std::string HomeTable::ReadHome(std::optional<FolderHome>& home) const {
  // Cleared first, so a caller's old value does not survive a failure or a record without a home.
  home.reset();
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    // A record of an older schema gives no home and no error.
    if (UserVersion(db) < kSchemaWithOwners) return {};
    Stmt stmt = Prepare(db, "SELECT station, folder FROM home");
    if (!stmt) return Error(file_, db, "cannot read");
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
      home = FolderHome{ColumnText(stmt.get(), 0).value_or(""),
                        ColumnText(stmt.get(), 1).value_or("")};
    } else if (rc != SQLITE_DONE) {
      return Error(file_, db, "cannot read");
    }
    return {};
  });
}

std::string HomeTable::MoveHome(const FolderHome& here) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    const std::string now = UtcText(std::chrono::system_clock::now());
    // This has to run before home is replaced, since it copies the old station and folder from
    // there. With home empty the SELECT yields no row, so the first home is written without a
    // move.
    Stmt move = Prepare(db,
                        "INSERT INTO moves (moved, from_station, from_folder, to_station, "
                        "to_folder) SELECT ?1, station, folder, ?2, ?3 FROM home");
    if (!move) return Error(file_, db, "cannot write");
    BindText(move.get(), 1, now);
    BindText(move.get(), 2, here.station);
    BindText(move.get(), 3, here.folder);
    if (!Step(move.get())) return Error(file_, db, "cannot write");
    // The constant key 1 makes a later write replace the row instead of adding a second.
    Stmt stmt = Prepare(db,
                        "INSERT OR REPLACE INTO home (one, station, folder, noted) VALUES (1, ?1, "
                        "?2, ?3)");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, here.station);
    BindText(stmt.get(), 2, here.folder);
    BindText(stmt.get(), 3, now);
    return Step(stmt.get()) ? "" : Error(file_, db, "cannot write");
  });
}

}  // namespace quellmark

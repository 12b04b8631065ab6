/*
 * Records what each station's ports are doing and reads it back, with kStationColumns fixing the
 * column order both ways so that values and columns match by position. A write goes through
 * WriteUpToDate, so a batch of states lands whole or not at all, and an older file gains the table
 * first. A read takes the file as it is.
 */
#include "record/folder/StationTable.h"

#include "record/Tables.h"
#include "record/folder/Schema.h"

namespace quellmark {

using namespace folder;

std::string StationTable::PutStations(const StationStates& states) const {
  if (states.empty()) return {};
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    std::string marks;
    for (std::size_t i = 1; i <= std::size(kStationColumns); ++i) {
      marks += (i > 1 ? ", ?" : "?") + std::to_string(i);
    }
    // The table's primary key is (station, port), so REPLACE drops the port's previous row instead
    // of adding a second one.
    Stmt stmt = Prepare(db, "INSERT OR REPLACE INTO stations (" + ColumnList(kStationColumns) +
                                ") VALUES (" + marks + ")");
    if (!stmt) return Error(file_, db, "cannot write the station");
    for (const auto& state : states) {
      const RecordValues values = StationValuesOf(state);
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      sqlite3_reset(stmt.get());
      for (std::size_t i = 0; i < values.size(); ++i) {
        BindValue(stmt.get(), static_cast<int>(i + 1), kStationColumns[i].type, values[i]);
      }
      if (!Step(stmt.get())) return Error(file_, db, "cannot write the station");
    }
    return {};
  });
}

std::string StationTable::ReadStations(StationStates& states) const {
  states.clear();
  return ReadExisting(file_, [&](sqlite3* db) -> std::string {
    // A file from before version 5 has no such table, which reads as an empty list, not an error.
    if (UserVersion(db) < kSchemaWithStations) return {};
    Stmt stmt = Prepare(db, "SELECT " + ColumnList(kStationColumns) +
                                " FROM stations ORDER BY station, port");
    if (!stmt) return Error(file_, db, "cannot read the stations");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      states.push_back(StationFromValues(RowValues(stmt.get())));
    }
    return rc == SQLITE_DONE ? "" : Error(file_, db, "cannot read the stations");
  });
}

}  // namespace quellmark

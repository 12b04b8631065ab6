#include "record/folder/StationTable.h"

#include "record/folder/Schema.h"

namespace quellmark {

using namespace folder;

std::string StationTable::PutStation(const StationState& state) const {
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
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

std::string StationTable::ReadStations(StationStates& states) const {
  states.clear();
  return ReadExisting(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithStations) return {};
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

}  // namespace quellmark

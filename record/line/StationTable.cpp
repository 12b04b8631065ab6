// What the line's ports are doing now (quellmark_stations), for the line's page.
#include "record/line/LineDatabase.h"

#include "record/Tables.h"
#include "record/line/Odbc.h"

namespace quellmark {

using line::Param;

std::string LineDatabase::PutStation(const StationState& state) {
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const RecordValues values = StationValuesOf(state);
  std::vector<Param> params;
  std::string marks;
  for (std::size_t i = 0; i < values.size(); ++i) {
    marks += i ? ", ?" : "?";
    params.push_back({kStationColumns[i].type, values[i]});
  }
  // Plain SQL for any server: the station's row goes and comes back, in one transaction (only
  // this station writes its rows).
  const std::string error = h_->Transaction([&]() -> std::string {
    if (auto e = h_->Run("DELETE FROM quellmark_stations WHERE station = ? AND port = ?",
                         {{ColumnType::kText, state.station}, {ColumnType::kText, state.port}});
        !e.empty()) {
      return e;
    }
    return h_->Run(
        "INSERT INTO quellmark_stations (" + ColumnList(kStationColumns) + ") VALUES (" + marks + ")",
        params);
  });
  if (error.empty()) return {};
  Disconnect();
  return "line database: station not written: " + error;
}

std::string LineDatabase::ReadStations(StationStates& states) {
  states.clear();
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error =
      h_->Run("SELECT " + ColumnList(kStationColumns) +
                  " FROM quellmark_stations ORDER BY station, port",
              {}, [&](line::Values&& row) { states.push_back(StationFromValues(row)); });
  if (error.empty()) return {};
  Disconnect();
  return "line database: cannot read: " + error;
}

}  // namespace quellmark

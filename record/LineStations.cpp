// What the line's ports are doing now (quellmark_stations), for the line's page.
#include "record/LineDatabase.h"

#include <cstdlib>

#include "record/Numbers.h"
#include "record/line/Odbc.h"

namespace quellmark {

using line::Param;

// Station and port together name the row that is replaced. The delete and the insert share a
// transaction, so a failed insert does not leave the port without its former row. The updated time
// is the caller's, not the time of writing.
std::string LineDatabase::PutStation(const StationState& state) {
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  // An empty optional becomes NULL and a zero stays "0", so that "no value" and 0 remain apart in
  // the table.
  auto optional_text = [](const auto& value) {
    return value ? std::optional(std::to_string(*value)) : std::nullopt;
  };
  // Plain SQL for any server: the station's row goes and comes back, in one transaction (only
  // this station writes its rows).
  const std::string error = h_->Transaction([&]() -> std::string {
    if (auto e = h_->Run("DELETE FROM quellmark_stations WHERE station = ? AND port = ?",
                         {{ColumnType::kText, state.station}, {ColumnType::kText, state.port}});
        !e.empty()) {
      return e;
    }
    // RealText writes the seconds with a point under every locale, 12.5 as "12.500";
    // std::to_string could write a comma there.
    return h_->Run(
        "INSERT INTO quellmark_stations (station, port, phase, percent, device_id, seconds, "
        "last_outcome, status, updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {{ColumnType::kText, state.station},
         {ColumnType::kText, state.port},
         {ColumnType::kText, state.phase},
         {ColumnType::kInteger, optional_text(state.percent)},
         {ColumnType::kInteger, optional_text(state.device_id)},
         {ColumnType::kReal,
          state.seconds ? std::optional(RealText(*state.seconds, 3)) : std::nullopt},
         {ColumnType::kText, state.last_outcome},
         {ColumnType::kText, state.status},
         {ColumnType::kText, state.updated}});
  });
  if (error.empty()) return {};
  Disconnect();
  return "line database: station not written: " + error;
}

// Rows come back ordered by station, then port, and are read by their position in the SELECT. The
// list is emptied first, so a failed connection leaves no old states in it.
std::string LineDatabase::ReadStations(StationStates& states) {
  states.clear();
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error = h_->Run(
      "SELECT station, port, phase, percent, device_id, seconds, last_outcome, status, updated "
      "FROM quellmark_stations ORDER BY station, port",
      {}, [&](line::Values&& row) {
        StationState state;
        state.station = row[0].value_or("");
        state.port = row[1].value_or("");
        state.phase = row[2].value_or("");
        // For NULL the optional is left unset, the reverse of what PutStation writes; a percent of
        // 0 arrives as a set value.
        if (row[3]) state.percent = std::atoi(row[3]->c_str());
        if (row[4]) state.device_id = std::strtol(row[4]->c_str(), nullptr, 10);
        // ParseReal expects a point whatever the locale, matching RealText on the writing side.
        if (row[5]) state.seconds = ParseReal(*row[5]);
        state.last_outcome = row[6].value_or("");
        state.status = row[7].value_or("");
        state.updated = row[8].value_or("");
        states.push_back(std::move(state));
      });
  if (error.empty()) return {};
  Disconnect();
  return "line database: cannot read: " + error;
}

}  // namespace quellmark

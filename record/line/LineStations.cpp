// What the line's ports are doing now (quellmark_stations), for the line's page.
#include "record/line/LineStations.h"

#include "record/StationName.h"
#include "record/Tables.h"
#include "record/line/LineSchema.h"
#include "record/line/Odbc.h"

namespace quellmark {

using line::Param;

std::string ReadStationStates(line::Connection& c, const std::string& rest,
                              const std::vector<Param>& params, StationStates& states) {
  states.clear();
  // The server's time now is a column of each row on PostgreSQL (kServerNowText): what it wrote
  // is read against its own clock.
  const std::string columns =
      ColumnList(kStationColumns) + (c.postgres() ? std::string(", ") + line::kServerNowText : "");
  std::vector<std::optional<std::string>> server_now;
  const auto before = std::chrono::system_clock::now();
  if (auto e = c.Run("SELECT " + columns + " FROM quellmark_stations s " + rest, params,
                     [&](line::Values&& row) {
                       if (c.postgres()) {
                         server_now.push_back(std::move(row.back()));
                         row.pop_back();
                       }
                       states.push_back(StationFromValues(row));
                     });
      !e.empty()) {
    states.clear();
    return e;
  }
  const auto here = before + (std::chrono::system_clock::now() - before) / 2;
  for (std::size_t i = 0; i < server_now.size(); ++i) {
    const auto server = server_now[i] ? UtcMoment(*server_now[i]) : std::nullopt;
    const auto at = UtcMoment(states[i].updated);
    if (server && at) states[i].updated = UtcText(*at + (here - *server));
  }
  return {};
}

std::string LineStations::PutStations(const StationStates& states) {
  if (states.empty()) return {};
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  std::string rows;
  std::vector<Param> params;
  for (const auto& state : states) {
    const RecordValues values = StationValuesOf(state);
    rows += rows.empty() ? "(" : ", (";
    for (std::size_t i = 0; i < values.size(); ++i) {
      rows += i ? ", " : "";
      // On PostgreSQL a state is written at the server's time: the readers judge a bench's
      // silence by one clock, not by each bench's own.
      if (h_->postgres() && std::string_view(kStationColumns[i].name) == "updated") {
        rows += line::kServerNowText;
        continue;
      }
      rows += "?";
      params.push_back({kStationColumns[i].type, values[i]});
    }
    rows += ")";
  }
  std::string error;
  if (h_->postgres()) {
    // Every port of the write in one statement, outside a transaction of its own: the page's
    // tiles cost the server one statement a second per bench at most.
    std::string update;
    for (const auto& c : kStationColumns) {
      const std::string_view name = c.name;
      if (name == "station" || name == "port") continue;
      update += (update.empty() ? "" : ", ") + std::string(name) + " = EXCLUDED." + c.name;
    }
    error = h_->Run("INSERT INTO quellmark_stations (" + ColumnList(kStationColumns) +
                        ") VALUES " + rows + " ON CONFLICT (station, port) DO UPDATE SET " + update,
                    params);
  } else {
    // Plain SQL for any other server: each port's row goes and comes back, in one transaction
    // (only this station writes its rows).
    error = h_->Transaction([&]() -> std::string {
      const std::size_t width = std::size(kStationColumns);
      for (std::size_t s = 0; s < states.size(); ++s) {
        if (auto e = h_->Run("DELETE FROM quellmark_stations WHERE station = ? AND port = ?",
                             {{ColumnType::kText, states[s].station},
                              {ColumnType::kText, states[s].port}});
            !e.empty()) {
          return e;
        }
        std::string marks;
        for (std::size_t i = 0; i < width; ++i) marks += i ? ", ?" : "?";
        const std::vector<Param> one(params.begin() + static_cast<std::ptrdiff_t>(s * width),
                                     params.begin() + static_cast<std::ptrdiff_t>((s + 1) * width));
        if (auto e = h_->Run("INSERT INTO quellmark_stations (" + ColumnList(kStationColumns) +
                                 ") VALUES (" + marks + ")",
                             one);
            !e.empty()) {
          return e;
        }
      }
      return {};
    });
  }
  if (error.empty()) return {};
  Disconnect();
  return "line database: station not written: " + error;
}

std::string LineStations::ReadStations(StationStates& states) {
  states.clear();
  const auto lock = Enter();
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error = ReadStationStates(*h_, "ORDER BY station, port", {}, states);
  if (error.empty()) return {};
  Disconnect();
  return "line database: cannot read: " + error;
}

}  // namespace quellmark

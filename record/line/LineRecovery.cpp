// Who the line is and its way back after its server went back in time (a dump restored, a recovery
// to an earlier point, a failover that lost the last commits): halting it, the recovery of each
// station that may hold identifiers the line lost, and writing off a station that cannot come
// back.
#include "record/line/LineRecovery.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "record/StationName.h"
#include "record/Tables.h"
#include "record/line/LineSchema.h"
#include "record/line/LineStations.h"
#include "record/line/Odbc.h"

namespace quellmark {
namespace {

using line::IntegerOf;

std::string Now() { return UtcText(std::chrono::system_clock::now()); }

// The stations the line's recovery still waits for, by name.
std::string WaitingOn(line::Connection& c, std::vector<std::string>& waiting) {
  waiting.clear();
  return c.Run("SELECT station FROM quellmark_recovery WHERE state = ? ORDER BY station",
               {{ColumnType::kText, kRecoveryWaiting}},
               [&](line::Values&& row) { waiting.push_back(row[0].value_or("")); });
}

// Reads the line's identity, halt, counter and recovery (with `station`'s part in it).
std::string IdentityOn(line::Connection& c, const std::string& station,
                       LineRecovery::Identity& line) {
  line = {};
  std::string known;
  if (auto e = c.Run("SELECT identity, COALESCE(halted, ''), COALESCE(server, '') FROM "
                     "quellmark_line",
                     {},
                     [&](line::Values&& row) {
                       line.identity = row[0].value_or("");
                       line.halted = row[1].value_or("");
                       known = row[2].value_or("");
                     });
      !e.empty()) {
    return e;
  }
  std::string facts;
  if (auto e = line::ServerFacts(c, facts); !e.empty()) return e;
  line.server_changed = !known.empty() && !facts.empty() && known != facts;
  if (auto e = c.Run("SELECT next_id FROM quellmark_counter WHERE name = 'device_id'", {},
                     [&](line::Values&& row) { line.next = IntegerOf(row[0], -1); });
      !e.empty()) {
    return e;
  }
  if (!station.empty()) {
    if (auto e = c.Run("SELECT state FROM quellmark_recovery WHERE station = ?",
                       {{ColumnType::kText, station}},
                       [&](line::Values&& row) { line.recovery = row[0].value_or(""); });
        !e.empty()) {
      return e;
    }
  }
  return WaitingOn(c, line.waiting);
}

// Notes `station`'s part in the line's recovery as `state`.
std::string SetRecoveryState(line::Connection& c, const std::string& station, const char* state) {
  if (auto e = c.Run("DELETE FROM quellmark_recovery WHERE station = ?",
                     {{ColumnType::kText, station}});
      !e.empty()) {
    return e;
  }
  return c.Run("INSERT INTO quellmark_recovery (station, state, changed) VALUES (?, ?, ?)",
               {{ColumnType::kText, station}, {ColumnType::kText, state}, {ColumnType::kText, Now()}});
}

// After a station recovered or was written off: the line runs again once its recovery waits for
// nobody; until then its halt names those it waits for.
std::string Reckon(line::Connection& c) {
  std::vector<std::string> waiting;
  if (auto e = WaitingOn(c, waiting); !e.empty()) return e;
  if (waiting.empty()) return c.Run("UPDATE quellmark_line SET halted = NULL", {});
  std::string names;
  for (const auto& name : waiting) names += (names.empty() ? "" : ", ") + name;
  return c.Run("UPDATE quellmark_line SET halted = ?",
               {{ColumnType::kText,
                 Now() + ": the line's server went back in time; the line waits for quellmark-cli "
                         "line recover in the folders of " +
                     names +
                     " (a bench that cannot come back: quellmark-cli line write-off NAME)"}});
}

// A gap made by writing `station` off (its key: "written-off/<station>/<first>-<last>").
LineGap WrittenOffGap(const std::string& station, std::int64_t first, std::int64_t last,
                      const std::string& reason) {
  LineGap gap = BlockGap(station, "-", first, last, reason);
  gap.uid = "written-off/" + station + "/" + std::to_string(first) + "-" + std::to_string(last);
  return gap;
}

// The line went back in time (`back`): unless a recovery waits already, one begins that waits for
// every station the line knows (its blocks and its ports), any of which may hold identifiers the
// line lost; not for one written off that has taken nothing since.
std::string StartRecovery(line::Connection& c, bool back) {
  if (!back) return {};
  std::vector<std::string> waiting;
  if (auto e = WaitingOn(c, waiting); !e.empty() || !waiting.empty()) return e;
  if (auto e = c.Run("DELETE FROM quellmark_recovery", {}); !e.empty()) return e;
  return c.Run(
      "INSERT INTO quellmark_recovery (station, state, changed) SELECT DISTINCT station, ?, ? "
      "FROM (SELECT station FROM quellmark_blocks WHERE holder <> 'written off' UNION SELECT "
      "station FROM quellmark_stations WHERE station NOT IN (SELECT station FROM quellmark_blocks "
      "WHERE holder = 'written off')) known_stations",
      {{ColumnType::kText, kRecoveryWaiting}, {ColumnType::kText, Now()}});
}

}  // namespace

std::string LineRecovery::ReadIdentity(Identity& line, const std::string& station) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  if (auto error = IdentityOn(*h_, station, line); !error.empty()) {
    Disconnect();
    return "line database: " + error;
  }
  return {};
}

std::string LineRecovery::Halt(const std::string& why) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Run("UPDATE quellmark_line SET halted = ? WHERE halted IS NULL",
                                    {{ColumnType::kText, Now() + ": " + why}});
  if (error.empty()) return {};
  Disconnect();
  return "line database: the line was not halted: " + error;
}

std::string LineRecovery::Await(const std::string& station, const std::string& why) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Transaction([&]() -> std::string {
    // A server that is not the one of the line's last recovery went back in time again: every
    // station the line knows is awaited. The same server: only this station missed a recovery.
    std::optional<std::string> known;
    if (auto e = h_->Run("SELECT server FROM quellmark_line", {},
                         [&](line::Values&& row) { known = row[0]; });
        !e.empty()) {
      return e;
    }
    std::string facts;
    if (auto e = line::ServerFacts(*h_, facts); !e.empty()) return e;
    if (auto e = StartRecovery(*h_, !known || known->empty() || *known != facts); !e.empty()) {
      return e;
    }
    if (auto e = SetRecoveryState(*h_, station, kRecoveryWaiting); !e.empty()) return e;
    return h_->Run("UPDATE quellmark_line SET halted = ? WHERE halted IS NULL",
                   {{ColumnType::kText, Now() + ": " + why}});
  });
  if (error.empty()) return {};
  Disconnect();
  return "line database: the line was not halted: " + error;
}

std::string LineRecovery::Recover(const std::string& station, std::int64_t highest,
                                  const LineBlock& block, Identity& line) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string next = std::to_string(highest + 1);
  const std::string error = h_->Transaction([&]() -> std::string {
    // The line went back in time when a bench halted it, when its server is not the one that
    // handed out its identifiers (a restore no bench has asked for a block since), or when its
    // counter stands at or below what it gave this folder: a physical copy restored keeps the
    // server's system, timeline and objects, and only the counter tells.
    bool halted = false;
    std::optional<std::string> known;
    if (auto e = h_->Run("SELECT halted, server FROM quellmark_line", {},
                         [&](line::Values&& row) {
                           halted = row[0].has_value();
                           known = row[1];
                         });
        !e.empty()) {
      return e;
    }
    std::string facts;
    if (auto e = line::ServerFacts(*h_, facts); !e.empty()) return e;
    std::int64_t counter = -1;
    if (auto e = h_->Run("SELECT next_id FROM quellmark_counter WHERE name = 'device_id'", {},
                         [&](line::Values&& row) { counter = IntegerOf(row[0], -1); });
        !e.empty()) {
      return e;
    }
    const std::int64_t given = std::max(highest, block.last);
    const bool behind = counter >= 0 && given >= 0 && counter <= given;
    if (auto e = StartRecovery(
            *h_, halted || behind || (known && !known->empty() && *known != facts));
        !e.empty()) {
      return e;
    }
    if (auto e = SetRecoveryState(*h_, station, kRecoveryDone); !e.empty()) return e;
    if (auto e = h_->Run("UPDATE quellmark_counter SET next_id = ? WHERE name = 'device_id' AND "
                         "next_id < ?",
                         {{ColumnType::kInteger, next}, {ColumnType::kInteger, next}});
        !e.empty()) {
      return e;
    }
    if (auto e = h_->Run("INSERT INTO quellmark_counter (name, next_id) SELECT 'device_id', ? "
                         "WHERE NOT EXISTS (SELECT 1 FROM quellmark_counter WHERE name = "
                         "'device_id')",
                         {{ColumnType::kInteger, next}});
        !e.empty()) {
      return e;
    }
    // The folder's block, when the line lost it: the line knows again who holds it. One that
    // overlaps a block or gap of the line's since is the line's record of what it gave this
    // folder all the same, but its rest is not the folder's to hand out any more: nobody claims
    // it (the folder makes a gap of what of it no row or gap accounts for).
    if (block.last >= block.first) {
      const std::string first = std::to_string(block.first);
      const std::string last = std::to_string(block.last);
      if (auto e = h_->Run(
              "INSERT INTO quellmark_blocks (first_id, last_id, station, reserved, holder) SELECT "
              "?, ?, ?, ?, CASE WHEN EXISTS (SELECT 1 FROM quellmark_blocks WHERE last_id >= ? "
              "AND first_id <= ?) OR EXISTS (SELECT 1 FROM quellmark_gaps WHERE last_id >= ? AND "
              "first_id <= ? AND (station <> ? OR uid LIKE 'written-off/%')) THEN ? ELSE ? END "
              "WHERE NOT EXISTS (SELECT 1 FROM quellmark_blocks WHERE first_id = ? AND last_id = ? "
              "AND station = ?)",
              {{ColumnType::kInteger, first},
               {ColumnType::kInteger, last},
               {ColumnType::kText, station},
               {ColumnType::kText, Now()},
               {ColumnType::kInteger, first},
               {ColumnType::kInteger, last},
               {ColumnType::kInteger, first},
               {ColumnType::kInteger, last},
               {ColumnType::kText, station},
               {ColumnType::kText, kBlockGivenAgain},
               {ColumnType::kText, block.holder},
               {ColumnType::kInteger, first},
               {ColumnType::kInteger, last},
               {ColumnType::kText, station}});
          !e.empty()) {
        return e;
      }
    }
    // The blocks the line gave other benches since over this folder's identifiers (its rows and
    // its block), which it had lost: their rest is never claimed, and so never handed out again
    // (each folder makes a gap of what of it no row or gap accounts for).
    if (auto e = h_->Run(
            "UPDATE quellmark_blocks SET holder = ? WHERE station <> ? AND holder <> ? AND holder "
            "<> 'written off' AND holder <> ? AND ((last_id >= ? AND first_id <= ?) OR EXISTS "
            "(SELECT 1 FROM quellmark_jobs j WHERE j.station = ? AND j.device_id BETWEEN "
            "quellmark_blocks.first_id AND quellmark_blocks.last_id))",
            {{ColumnType::kText, kBlockGivenAgain},
             {ColumnType::kText, station},
             {ColumnType::kText, block.holder},
             {ColumnType::kText, kBlockGivenAgain},
             {ColumnType::kInteger, std::to_string(block.first)},
             {ColumnType::kInteger, std::to_string(block.last)},
             {ColumnType::kText, station}});
        !e.empty()) {
      return e;
    }
    // The server as it is now is the line's from here on.
    if (auto e = h_->Run("UPDATE quellmark_line SET server = ?", {{ColumnType::kText, facts}});
        !e.empty()) {
      return e;
    }
    if (auto e = Reckon(*h_); !e.empty()) return e;
    return IdentityOn(*h_, station, line);
  });
  if (error.empty()) return {};
  Disconnect();
  return "line database: not recovered: " + error;
}

std::string LineRecovery::WriteOff(const std::string& station, const WriteOffReasons& reasons,
                                   std::int64_t above, WrittenOff& result) {
  result = {};
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Transaction([&]() -> std::string {
    // Not while it runs: its ports' states are written at the server's time (LineStations).
    StationStates states;
    if (auto e = ReadStationStates(*h_, "WHERE station = ? AND phase <> ? ORDER BY updated DESC",
                                   {{ColumnType::kText, station},
                                    {ColumnType::kText, kPhaseOffline}},
                                   states);
        !e.empty()) {
      return e;
    }
    const auto now = std::chrono::system_clock::now();
    for (const auto& state : states) {
      const auto heard = UtcMoment(state.updated);
      if (!heard || now - *heard >= kLiveWithin) continue;
      const auto ago = std::chrono::duration_cast<std::chrono::seconds>(now - *heard).count();
      result.live = station + " told the line " + std::to_string(std::max<long long>(ago, 0)) +
                    " s ago that its port " + state.port + " is at work (" + state.phase +
                    "): a bench that runs is not written off; stop it, or write it off once it "
                    "has been silent for " + std::to_string(kLiveWithin.count()) + " s";
      return {};
    }
    // Whether a recovery waits for it, which says why its identifiers are gaps.
    if (auto e = h_->Run("SELECT state FROM quellmark_recovery WHERE station = ?",
                         {{ColumnType::kText, station}},
                         [&](line::Values&& row) {
                           result.awaited = row[0].value_or("") == kRecoveryWaiting;
                         });
        !e.empty()) {
      return e;
    }
    const std::string& reason = result.awaited ? reasons.awaited : reasons.lost;
    // The blocks the line gave the station, and what of them is on a row or in a gap.
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    if (auto e = h_->Run("SELECT first_id, last_id FROM quellmark_blocks WHERE station = ? ORDER "
                         "BY first_id",
                         {{ColumnType::kText, station}},
                         [&](line::Values&& row) {
                           blocks.emplace_back(IntegerOf(row[0], 0), IntegerOf(row[1], -1));
                         });
        !e.empty()) {
      return e;
    }
    std::vector<bool> accounted(65536, false);
    const auto mark = [&](std::int64_t first, std::int64_t last) {
      for (std::int64_t id = std::max<std::int64_t>(first, 0);
           id <= std::min<std::int64_t>(last, 65535); ++id) {
        accounted[static_cast<std::size_t>(id)] = true;
      }
    };
    if (!blocks.empty()) {
      std::int64_t low = blocks.front().first;
      std::int64_t high = blocks.front().second;
      for (const auto& [first, last] : blocks) {
        low = std::min(low, first);
        high = std::max(high, last);
      }
      const std::vector<line::Param> range{{ColumnType::kInteger, std::to_string(low)},
                                           {ColumnType::kInteger, std::to_string(high)}};
      if (auto e = h_->Run("SELECT device_id FROM quellmark_jobs WHERE device_id BETWEEN ? AND ?",
                           range,
                           [&](line::Values&& row) {
                             const std::int64_t id = IntegerOf(row[0], -1);
                             mark(id, id);
                           });
          !e.empty()) {
        return e;
      }
      if (auto e = h_->Run("SELECT first_id, last_id FROM quellmark_gaps WHERE last_id >= ? AND "
                           "first_id <= ?",
                           range,
                           [&](line::Values&& row) {
                             mark(IntegerOf(row[0], 0), IntegerOf(row[1], -1));
                           });
          !e.empty()) {
        return e;
      }
    }
    const std::string noted = Now();
    for (const auto& [first, last] : blocks) {
      for (std::int64_t id = std::max<std::int64_t>(first, 0);
           id <= std::min<std::int64_t>(last, 65535);) {
        if (accounted[static_cast<std::size_t>(id)]) {
          ++id;
          continue;
        }
        std::int64_t end = id;
        while (end + 1 <= std::min<std::int64_t>(last, 65535) &&
               !accounted[static_cast<std::size_t>(end + 1)]) {
          ++end;
        }
        mark(id, end);  // blocks that overlap (a line recovered twice) give one gap
        result.gaps.push_back(WrittenOffGap(station, id, end, reason));
        id = end + 1;
      }
    }
    // The counter skips what the station may have taken beyond the line's record of it.
    if (above >= 0) {
      std::int64_t next = -1;
      if (auto e = h_->Run("SELECT next_id FROM quellmark_counter WHERE name = 'device_id'", {},
                           [&](line::Values&& row) { next = IntegerOf(row[0], -1); });
          !e.empty()) {
        return e;
      }
      if (next >= 0 && next <= std::min<std::int64_t>(above, 65535)) {
        const std::int64_t last = std::min<std::int64_t>(above, 65535);
        result.skipped = last - next + 1;
        result.gaps.push_back(WrittenOffGap(station, next, last, reason));
        if (auto e = h_->Run("UPDATE quellmark_counter SET next_id = ? WHERE name = 'device_id'",
                             {{ColumnType::kInteger, std::to_string(last + 1)}});
            !e.empty()) {
          return e;
        }
      }
    }
    for (const auto& gap : result.gaps) {
      if (auto e = h_->Run(
              "INSERT INTO quellmark_gaps (uid, first_id, last_id, station, noted, reason) SELECT "
              "?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 FROM quellmark_gaps WHERE uid = ?)",
              {{ColumnType::kText, gap.uid},
               {ColumnType::kInteger, std::to_string(gap.first)},
               {ColumnType::kInteger, std::to_string(gap.last)},
               {ColumnType::kText, gap.station},
               {ColumnType::kText, noted},
               {ColumnType::kText, gap.reason},
               {ColumnType::kText, gap.uid}});
          !e.empty()) {
        return e;
      }
    }
    // Its blocks are nobody's to claim now (a holder token is eight hex digits).
    if (auto e = h_->Run("UPDATE quellmark_blocks SET holder = 'written off' WHERE station = ?",
                         {{ColumnType::kText, station}});
        !e.empty()) {
      return e;
    }
    // Its places in orders are given back: the order can be completed by other benches.
    if (auto e = h_->Run(
            "SELECT count(*) FROM quellmark_order_places WHERE station = ? AND state = ?",
            {{ColumnType::kText, station}, {ColumnType::kText, kPlaceTaken}},
            [&](line::Values&& row) { result.places = static_cast<int>(IntegerOf(row[0], 0)); });
        !e.empty()) {
      return e;
    }
    // Counted on their orders' rows first, while they are still the station's held ones.
    const std::string held =
        " FROM quellmark_order_places p WHERE p.work_order = quellmark_orders.name AND p.station = "
        "? AND p.state = " +
        SqlLiteral(kPlaceTaken) + ")";
    const char* taken = line::PlaceCountColumn(kPlaceTaken);
    const char* given_back = line::PlaceCountColumn(kPlaceGivenBack);
    if (auto e = h_->Run(
            "UPDATE quellmark_orders SET " + std::string(taken) + " = " + taken +
                " - (SELECT COUNT(*)" + held + ", " + given_back + " = " + given_back +
                " + (SELECT COUNT(*)" + held +
                ", last_settled = CASE WHEN last_settled IS NULL OR last_settled < ? THEN ? ELSE "
                "last_settled END WHERE name IN (SELECT work_order FROM quellmark_order_places "
                "WHERE station = ? AND state = " +
                SqlLiteral(kPlaceTaken) + ")",
            {{ColumnType::kText, station},
             {ColumnType::kText, station},
             {ColumnType::kText, noted},
             {ColumnType::kText, noted},
             {ColumnType::kText, station}});
        !e.empty()) {
      return e;
    }
    if (auto e = h_->Run(
            "UPDATE quellmark_order_places SET state = ?, settled = ? WHERE station = ? AND state "
            "= ?",
            {{ColumnType::kText, kPlaceGivenBack},
             {ColumnType::kText, noted},
             {ColumnType::kText, station},
             {ColumnType::kText, kPlaceTaken}});
        !e.empty()) {
      return e;
    }
    // A recovery that waits for it waits no longer.
    if (result.awaited) {
      if (auto e = SetRecoveryState(*h_, station, kRecoveryWrittenOff); !e.empty()) return e;
      if (auto e = Reckon(*h_); !e.empty()) return e;
    }
    return IdentityOn(*h_, station, result.line);
  });
  if (error.empty()) return {};
  result = {};
  Disconnect();
  return "line database: not written off: " + error;
}

std::string LineRecovery::BlockCovers(std::int64_t id, const std::string& station,
                                      const std::string& holder, bool& covered) {
  covered = false;
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string at = std::to_string(id);
  const std::string error = h_->Run(
      "SELECT (SELECT count(*) FROM quellmark_blocks WHERE first_id <= ? AND last_id >= ? AND "
      "(station = ? OR holder = ?)) + (SELECT count(*) FROM quellmark_gaps WHERE first_id <= ? "
      "AND last_id >= ? AND station = ?)",
      {{ColumnType::kInteger, at},
       {ColumnType::kInteger, at},
       {ColumnType::kText, station},
       {ColumnType::kText, holder},
       {ColumnType::kInteger, at},
       {ColumnType::kInteger, at},
       {ColumnType::kText, station}},
      [&](line::Values&& row) { covered = IntegerOf(row[0], 0) > 0; });
  if (error.empty()) return {};
  Disconnect();
  return "line database: " + error;
}

}  // namespace quellmark

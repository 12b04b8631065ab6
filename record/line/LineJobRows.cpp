// The line's rows and gaps: each added once by its uid, and the rows scanned in the one order of
// every scan.
#include "record/line/LineJobRows.h"

#include <chrono>
#include <cstdlib>

#include "record/StationName.h"
#include "record/Tables.h"
#include "record/Text.h"
#include "record/line/LineSchema.h"
#include "record/line/LineStations.h"
#include "record/line/Odbc.h"

namespace quellmark {

using line::Param;

std::string LineJobRows::AddRow(const RecordValues& values, bool* refused) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  std::string marks;
  std::string state;
  std::vector<Param> params;
  for (std::size_t i = 0; i < kRecordColumnCount; ++i) {
    marks += i ? ", " : "";
    marks += line::IsTimeColumn(kRecordColumns[i].name) ? line::kTimeParameter : "?";
    params.push_back({kRecordColumns[i].type, values[i]});
  }
  const std::string error =
      h_->InsertOnce("quellmark_jobs",
                     "INSERT INTO quellmark_jobs (" + ScanColumns({}) + ") VALUES (" + marks + ")",
                     params, values[0].value_or(""), &state);
  if (error.empty()) return {};
  if (refused) *refused = line::RefusedForGood(state);
  Disconnect();
  return "line database: row not sent: " + error;
}

std::string LineJobRows::AddGap(const LineGap& gap, bool* refused) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  std::string state;
  const std::string error = h_->InsertOnce(
      "quellmark_gaps",
      "INSERT INTO quellmark_gaps (uid, first_id, last_id, station, noted, reason) VALUES (?, ?, "
      "?, ?, ?, ?)",
      {{ColumnType::kText, gap.uid},
       {ColumnType::kInteger, std::to_string(gap.first)},
       {ColumnType::kInteger, std::to_string(gap.last)},
       {ColumnType::kText, gap.station},
       {ColumnType::kText, gap.noted},
       {ColumnType::kText, gap.reason}},
      gap.uid, &state);
  if (error.empty()) return {};
  if (refused) *refused = line::RefusedForGood(state);
  Disconnect();
  return "line database: gap not sent: " + error;
}

std::string LineJobRows::ReadGaps(const RecordFilter& filter, std::vector<LineGap>& gaps) {
  gaps.clear();
  if (!FilterTakesGaps(filter)) return {};
  std::string sql =
      "SELECT uid, first_id, last_id, station, noted, reason FROM quellmark_gaps WHERE 1 = 1";
  std::vector<Param> params;
  if (filter.device_id) {
    sql += " AND first_id <= ? AND last_id >= ?";
    params.push_back({ColumnType::kInteger, std::to_string(*filter.device_id)});
    params.push_back({ColumnType::kInteger, std::to_string(*filter.device_id)});
  }
  if (!filter.station.empty()) {
    sql += " AND station = ?";
    params.push_back({ColumnType::kText, filter.station});
  }
  sql += " ORDER BY noted, first_id";
  const auto lock = Enter();
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error = h_->Run(sql, params, [&](line::Values&& row) {
    LineGap gap{.uid = row[0].value_or(""),
                .first = std::strtoll(row[1].value_or("0").c_str(), nullptr, 10),
                .last = std::strtoll(row[2].value_or("-1").c_str(), nullptr, 10),
                .station = row[3].value_or(""),
                .noted = row[4].value_or(""),
                .reason = row[5].value_or("")};
    // The times, as text of one form, are compared here.
    if (GapAnswers(filter, gap)) gaps.push_back(std::move(gap));
  });
  if (error.empty()) return {};
  gaps.clear();
  Disconnect();
  return "line database: cannot read: " + error;
}

namespace {

// The phases of a job under way, when the state of its port says it holds an identifier.
bool InJob(const StationState& state) {
  return state.phase == "start" || state.phase == "update" || state.phase == "config" ||
         state.phase == "done";
}

}  // namespace

std::string LineJobRows::LeftBySilentBenches(const RecordFilter& filter,
                                              const std::vector<std::string>& columns,
                                              const RowSink& sink) {
  // A bench that was killed, lost its power or its network in a job tells the line nothing more:
  // the last state of its port names the job's identifier, and the row comes when its folder
  // starts again (or never). Until a row or a gap says what became of that identifier, the
  // readers show the job as one that may have left it on its board: from the moment its bench
  // went silent, whatever the phase its last state named (that state may be up to a second
  // behind the job, and the identifier goes out soon after the configuration begins).
  if (!FilterTakesUnended(filter)) return {};
  StationStates states;
  if (auto error = ReadStationStates(
          *h_,
          "WHERE s.device_id IS NOT NULL AND NOT EXISTS (SELECT 1 FROM quellmark_jobs j WHERE "
          "j.device_id = s.device_id) AND NOT EXISTS (SELECT 1 FROM quellmark_gaps g WHERE "
          "g.first_id <= s.device_id AND g.last_id >= s.device_id) ORDER BY s.updated, "
          "s.station, s.port",
          {}, states);
      !error.empty()) {
    return error;
  }
  const auto now = std::chrono::system_clock::now();
  const std::string silent_since = UtcText(now - kStationSilentAfter);
  RecordRow values;
  for (const auto& state : states) {
    // The times, as UTC text of one form, are compared here.
    if (!InJob(state) || state.updated >= silent_since) continue;
    const auto heard = UtcMoment(state.updated);
    const auto started =
        heard ? UtcText(*heard - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                     std::chrono::duration<double>(state.seconds.value_or(0))))
              : state.updated;
    const UnendedJob job{.uid = std::nullopt,
                         .started = started,
                         .ended = UtcText(now),
                         .station = state.station,
                         .port = state.port,
                         .device_id = *state.device_id,
                         .status = kStatusBenchSilent,
                         .id_note = kGapBenchSilent};
    if (!UnendedAnswers(filter, job)) continue;
    UnendedRow(job, columns, values);
    sink(values);
  }
  return {};
}

std::string LineJobRows::Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                               const RowSink& row) {
  columns.clear();
  const auto lock = Enter();
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const FilterSql where = FilterClause(filter, "quellmark_jobs", line::kTimeParameter);
  std::vector<Param> params;
  for (const auto& v : where.values) {
    params.push_back({v.integer ? ColumnType::kInteger : ColumnType::kText, v.text});
  }
  // Named as every scan names them (the server folds unquoted names to lower case), before the
  // first row.
  columns = ScanColumnNames(filter);
  std::string error = h_->Run(
      "SELECT " + ScanColumns(filter) + " FROM quellmark_jobs WHERE 1 = 1" + where.conditions +
          " ORDER BY " + ScanOrder(ScanDialect::kLine, !where.conditions.empty()),
      params, [&row](RecordRow&& values) { row(values); });
  if (error.empty()) error = LeftBySilentBenches(filter, columns, row);
  if (error.empty()) return {};
  Disconnect();
  return "line database: cannot read: " + error;
}


std::string LineJobRows::HoldersOf(std::int64_t id, std::vector<std::string>& stations) {
  stations.clear();
  const auto lock = Enter();
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error = h_->Run(
      "SELECT DISTINCT station FROM quellmark_blocks WHERE first_id <= ? AND last_id >= ? ORDER "
      "BY station",
      {{ColumnType::kInteger, std::to_string(id)}, {ColumnType::kInteger, std::to_string(id)}},
      [&](line::Values&& row) { stations.push_back(row[0].value_or("")); });
  if (error.empty()) return {};
  stations.clear();
  Disconnect();
  return "line database: cannot read: " + error;
}

std::string LineJobRows::LatestRates(const std::string& work_order, std::int32_t& boot_rate,
                                      std::int32_t& firmware_rate) {
  boot_rate = firmware_rate = 0;
  // The newest green rows first, along the end's index: the first of them that says a rate.
  std::string sql;
  std::vector<Param> params;
  for (const char* column : {"boot_rate", "firmware_rate"}) {
    sql += sql.empty() ? "SELECT " : ", ";
    sql += std::string("(SELECT ") + column + " FROM quellmark_jobs WHERE outcome = " + SqlLiteral(kOutcomeGreen) + " AND " +
           column + " IS NOT NULL" + (work_order.empty() ? "" : " AND work_order = ?") +
           " ORDER BY ended DESC LIMIT 1)";
    if (!work_order.empty()) params.push_back({ColumnType::kText, work_order});
  }
  const auto lock = Enter();
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error = h_->Run(sql, params, [&](line::Values&& row) {
    boot_rate = static_cast<std::int32_t>(std::strtol(row[0].value_or("0").c_str(), nullptr, 10));
    firmware_rate =
        static_cast<std::int32_t>(std::strtol(row[1].value_or("0").c_str(), nullptr, 10));
  });
  if (error.empty()) return {};
  Disconnect();
  return "line database: cannot read: " + error;
}

}  // namespace quellmark

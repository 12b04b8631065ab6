// The line's rows and gaps: each added once by its uid, and the rows scanned in the one order of
// every scan.
#include "record/line/LineDatabase.h"

#include <cstdlib>

#include "record/line/LineSchema.h"
#include "record/line/Odbc.h"

namespace quellmark {

using line::Param;

// Sends one job's row, with `values` in the order of kRecordColumns and at least
// kRecordColumnCount long. `refused` is written only when the insert itself fails: success or a
// failed connection leaves it as the caller set it, so it needs a value beforehand.
std::string LineDatabase::AddRow(const RecordValues& values, bool* refused) {
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  std::string marks;
  std::string state;
  std::vector<Param> params;
  for (std::size_t i = 0; i < kRecordColumnCount; ++i) {
    marks += i ? ", " : "";
    // A time column gets its own parameter text instead of a bare mark; either way one value is
    // bound for each column, in the same order.
    marks += line::IsTimeColumn(kRecordColumns[i].name) ? line::kTimeParameter : "?";
    params.push_back({kRecordColumns[i].type, values[i]});
  }
  const std::string error =
      h_->InsertOnce("quellmark_jobs",
                     "INSERT INTO quellmark_jobs (" + ScanColumns({}) + ") VALUES (" + marks + ")",
                     params, values[0].value_or(""), &state);
  if (error.empty()) return {};
  // The insert's state tells a row that will never be accepted from one worth sending again.
  if (refused) *refused = line::RefusedForGood(state);
  Disconnect();
  return "line database: row not sent: " + error;
}

// Works as AddRow does, with the gap's uid as the key that keeps a repeated send from adding it
// twice.
std::string LineDatabase::AddGap(const LineGap& gap, bool* refused) {
  std::lock_guard lock(mutex_);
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

std::string LineDatabase::ReadGaps(const RecordFilter& filter, std::vector<LineGap>& gaps) {
  gaps.clear();
  // A filter that no gap can answer ends here with an empty list, before the lock or a connection
  // is needed.
  if (!FilterTakesGaps(filter)) return {};
  std::string sql =
      "SELECT uid, first_id, last_id, station, noted, reason FROM quellmark_gaps WHERE 1 = 1";
  std::vector<Param> params;
  if (filter.device_id) {
    // Finds the gaps whose range contains the identifier: for 103, a gap of 100 to 105 answers,
    // since 100 <= 103 and 105 >= 103. Each mark takes its own value, hence the same number twice.
    sql += " AND first_id <= ? AND last_id >= ?";
    params.push_back({ColumnType::kInteger, std::to_string(*filter.device_id)});
    params.push_back({ColumnType::kInteger, std::to_string(*filter.device_id)});
  }
  if (!filter.station.empty()) {
    sql += " AND station = ?";
    params.push_back({ColumnType::kText, filter.station});
  }
  sql += " ORDER BY noted, first_id";
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error = h_->Run(sql, params, [&](line::Values&& row) {
    // A missing bound falls back to 0 and -1, a range that holds no identifier.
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
  // Rows read before the failure are dropped, so a partial list is not taken for the whole.
  gaps.clear();
  Disconnect();
  return "line database: cannot read: " + error;
}

std::string LineDatabase::Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                               const RowSink& row) {
  columns.clear();
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const FilterSql where = FilterClause(filter, "quellmark_jobs", line::kTimeParameter);
  std::vector<Param> params;
  // The values must keep the order in which FilterClause put their marks into the conditions.
  for (const auto& v : where.values) {
    params.push_back({v.integer ? ColumnType::kInteger : ColumnType::kText, v.text});
  }
  // Named as every scan names them (the server folds unquoted names to lower case), before the
  // first row.
  columns = ScanColumnNames(filter);
  // Rows go to the sink one by one while mutex_ is held, so a slow sink keeps other callers
  // waiting. After a failure the sink has already had the rows before it, unlike ReadGaps; the
  // caller must discard them if it needs a complete scan.
  const std::string error = h_->Run(
      "SELECT " + ScanColumns(filter) + " FROM quellmark_jobs WHERE 1 = 1" + where.conditions +
          " ORDER BY " + ScanOrder(ScanDialect::kLine, !where.conditions.empty()),
      params, [&row](RecordRow&& values) { row(values); });
  if (error.empty()) return {};
  Disconnect();
  return "line database: cannot read: " + error;
}

}  // namespace quellmark

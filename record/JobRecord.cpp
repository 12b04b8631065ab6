/*
 * Holds the record to one column order: ValuesOf lays a job out as text by position, while
 * ScanColumnNames and ScanColumns name the columns for SQL. Both follow kRecordColumns, so a value
 * and its column meet by index alone.
 */
#include "record/JobRecord.h"

#include <algorithm>

#include "record/Numbers.h"

namespace quellmark {

std::optional<std::string> RecordTable::Get(std::size_t row, std::string_view column) const {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // A row number past the end reads as nothing; a row that exists must hold a value for each
    // column.
    if (columns[c] == column) return row < rows.size() ? rows[row][c] : std::nullopt;
  }
  return std::nullopt;
}

std::vector<std::string> ScanColumnNames(const RecordFilter& filter) {
  std::vector<std::string> names;
  // Walks the record's columns rather than the filter's list, so the result keeps the record's
  // order and a name unknown to the record never gets into the SQL.
  for (const auto& c : kRecordColumns) {
    if (filter.columns.empty() ||
        std::find(filter.columns.begin(), filter.columns.end(), c.name) != filter.columns.end()) {
      names.emplace_back(c.name);
    }
  }
  return names;
}

std::string ScanColumns(const RecordFilter& filter) {
  std::string list;
  for (const auto& name : ScanColumnNames(filter)) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return list;
}

std::string ScanOrder(ScanDialect dialect, bool filtered) {
  if (dialect == ScanDialect::kLine) return "ended, uid COLLATE \"C\"";
  // A filter's rows are found by its own index: the end's is kept out of the choice.
  return filtered ? "+ended, uid" : "ended, uid";
}

RecordValues ValuesOf(const JobRecord& row) {
  // Each helper moves i on by one even for a missing value, or later values would slide into the
  // wrong columns; the calls below must stay in the order of kRecordColumns.
  RecordValues v(kRecordColumnCount);
  std::size_t i = 0;
  const auto text = [&](const std::string& t) { v[i++].emplace(t); };
  const auto maybe_text = [&](const std::optional<std::string>& t) {
    if (t) v[i].emplace(*t);
    ++i;
  };
  const auto number = [&](const std::optional<std::int64_t>& n) {
    if (n) v[i].emplace(std::to_string(*n));
    ++i;
  };
  text(row.uid);
  text(row.started);
  text(row.ended);
  text(row.station);
  text(row.port);
  text(row.mode);
  maybe_text(row.image_name);
  number(row.image_size);
  maybe_text(row.image_sha256);
  number(row.boot_rate);
  number(row.firmware_rate);
  number(row.hw_version);
  number(row.sw_version);
  for (const char* key : kRecordedSettings) {
    const auto it = row.written.find(key);
    number(it == row.written.end() ? std::optional<std::int64_t>() : it->second);
  }
  number(row.device_id);
  // An empty state becomes NULL, unlike the plain text columns, which keep an empty string.
  if (!row.device_id_state.empty()) v[i].emplace(row.device_id_state);
  ++i;
  text(row.gaps);
  text(row.outcome);
  text(row.update_results);
  text(row.config_results);
  text(row.status);
  number(row.attempts);
  text(RealText(row.duration_s, 3));
  text(row.id_note);
  text(row.phase);
  number(row.blocks_acked);
  text(row.tool_version);
  text(row.work_order);
  text(row.operator_name);
  return v;
}

}  // namespace quellmark

// quellmark-cli records: the production record's rows, as a table or as CSV.
#include <algorithm>
#include <iostream>

#include "cli/Commands.h"
#include "record/LineDatabase.h"
#include "record/ProductionRecord.h"
#include "settings/DeviceSettings.h"
#include "settings/LineSettings.h"

namespace quellmark {
namespace {

// The columns of the table, with their headings; CSV has every column under its own name.
struct TableColumn {
  const char* column;
  const char* heading;
};
constexpr TableColumn kTableColumns[] = {
    {"ended", "ended (UTC)"}, {"station", "station"},   {"port", "port"},
    {"mode", "mode"},         {"outcome", "outcome"},   {"device_id", "DeviceId"},
    {"hw_version", "hw"},     {"sw_version", "sw"},     {"image_name", "image"},
    {"duration_s", "seconds"}, {"status", "last status"}};

std::string CsvField(const std::optional<std::string>& value) {
  if (!value) return {};
  if (value->find_first_of(",\"\r\n") == std::string::npos) return *value;
  std::string quoted = "\"";
  for (const char c : *value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string Cell(const RecordTable& table, std::size_t row, const char* column) {
  const auto value = table.Get(row, column);
  if (!value) return "-";
  std::string text = CellText(*value);
  if (std::string_view(column) == "device_id") {
    const auto state = table.Get(row, "device_id_state");
    if (state && *state == kIdGap) text += " (gap)";
  } else if (std::string_view(column) == "duration_s") {
    const auto dot = text.find('.');
    if (dot != std::string::npos && text.size() > dot + 2) text.resize(dot + 2);
  } else if (std::string_view(column) == "ended" && text.size() > 19) {
    text.resize(19);  // to the second
  }
  return text;
}

}  // namespace

int PrintRecords(const RecordsArgs& args) {
  RecordFilter filter;
  filter.device_id = args.device_id;
  if (!args.since.empty()) {
    const auto since = NormaliseSince(args.since);
    if (!since) {
      std::cerr << "quellmark-cli: --since takes a UTC date, YYYY-MM-DD, optionally with a time "
                   "(YYYY-MM-DDTHH:MM[:SS]) (got \""
                << args.since << "\")\n";
      return kExitUsage;
    }
    filter.since = *since;
  }
  RecordTable table;
  std::string error;
  if (args.line) {
    const LineSettings line = ReadLineSettings(kSettingsFileName);
    if (!line.error.empty() || !line.configured()) {
      std::cerr << "quellmark-cli: "
                << (line.error.empty() ? std::string(kSettingsFileName) +
                                             " names no line database ([Line] dsn)"
                                       : line.error)
                << "\n";
      return kExitFailure;
    }
    error = LineDatabase(line.connection).Read(filter, table);
  } else {
    error = ProductionRecord().Read(filter, table);
  }
  if (!error.empty()) {
    std::cerr << "quellmark-cli: " << error << "\n";
    return kExitFailure;
  }

  if (args.csv) {
    std::string line;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      if (c) line += ',';
      line += CsvField(table.columns[c]);
    }
    std::cout << line << "\r\n";
    for (const auto& row : table.rows) {
      line.clear();
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c) line += ',';
        line += CsvField(row[c]);
      }
      std::cout << line << "\r\n";
    }
    return 0;
  }

  if (table.rows.empty()) {
    std::cout << "no rows\n";
    return 0;
  }
  std::vector<std::size_t> widths;
  for (const auto& c : kTableColumns) widths.push_back(std::string_view(c.heading).size());
  std::vector<std::vector<std::string>> cells;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    auto& out = cells.emplace_back();
    for (std::size_t c = 0; c < std::size(kTableColumns); ++c) {
      out.push_back(Cell(table, r, kTableColumns[c].column));
      if (c + 1 < std::size(kTableColumns)) widths[c] = std::max(widths[c], out.back().size());
    }
  }
  auto print = [&](const auto& text_of) {
    std::string line;
    for (std::size_t c = 0; c < std::size(kTableColumns); ++c) {
      std::string text = text_of(c);
      if (c + 1 < std::size(kTableColumns)) text.resize(widths[c] + 2, ' ');
      line += text;
    }
    std::cout << line << "\n";
  };
  print([](std::size_t c) { return std::string(kTableColumns[c].heading); });
  for (const auto& row : cells) print([&row](std::size_t c) { return row[c]; });
  return 0;
}

}  // namespace quellmark

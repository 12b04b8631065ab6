// quellmark-cli records: the production record's rows, as a table, as CSV, or summed up per day,
// station and port. Rows are read one at a time, whatever the record's size.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <tuple>

#include "cli/Commands.h"
#include "record/LineDatabase.h"
#include "record/ProductionRecord.h"
#include "record/Station.h"
#include "settings/DeviceSettings.h"
#include "settings/LineSettings.h"

namespace quellmark {
namespace {

// The columns of the table, with their headings; CSV has every column under its own name. The
// time shown is the start, the time the filters use.
struct TableColumn {
  const char* column;
  const char* heading;
};
constexpr TableColumn kTableColumns[] = {
    {"started", "started (UTC)"}, {"station", "station"},    {"port", "port"},
    {"mode", "mode"},             {"outcome", "outcome"},    {"device_id", "DeviceId"},
    {"hw_version", "hw"},         {"sw_version", "sw"},      {"image_name", "image"},
    {"duration_s", "seconds"},    {"status", "last status"}};
constexpr std::size_t kTableColumnCount = std::size(kTableColumns);

void AppendCsv(std::string& out, const std::optional<std::string>& value) {
  if (!value) return;
  // A plain loop: a million rows of forty values each.
  bool plain = true;
  for (const char c : *value) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += *value;
    return;
  }
  out += '"';
  for (const char c : *value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Where the table's and the summary's columns are in a row.
struct ColumnIndex {
  explicit ColumnIndex(const std::vector<std::string>& columns) {
    const auto find = [&](std::string_view name) {
      const auto it = std::find(columns.begin(), columns.end(), name);
      return it == columns.end() ? columns.size() : std::size_t(it - columns.begin());
    };
    for (std::size_t c = 0; c < kTableColumnCount; ++c) table[c] = find(kTableColumns[c].column);
    device_id_state = find("device_id_state");
    started = find("started");
    station = find("station");
    port = find("port");
    outcome = find("outcome");
    duration = find("duration_s");
    status = find("status");
  }
  std::size_t table[kTableColumnCount];
  std::size_t device_id_state, started, station, port, outcome, duration, status;
};

std::optional<std::string> ValueAt(const RecordRow& row, std::size_t index) {
  return index < row.size() ? row[index] : std::nullopt;
}

std::string Cell(const RecordRow& row, const ColumnIndex& at, std::size_t c, bool local) {
  const auto value = ValueAt(row, at.table[c]);
  if (!value) return "-";
  const std::string_view column = kTableColumns[c].column;
  std::string text = CellText(*value);
  if (column == "device_id") {
    if (ValueAt(row, at.device_id_state) == std::optional<std::string>(kIdGap)) text += " (gap)";
  } else if (column == "duration_s") {
    text = SecondsText(std::strtod(text.c_str(), nullptr));
  } else if (column == "started") {
    text = local ? LocalTimeText(text, "%Y-%m-%dT%H:%M:%S") : text.substr(0, 19);  // to the second
  }
  return text;
}

// The summary's groups: a day (of the time shown), a station and a port.
struct Group {
  std::int64_t green = 0;
  std::int64_t red = 0;
  std::vector<double> seconds;  // of the boards that ended green or red
  std::map<std::string, std::int64_t> failures;
};

std::string Median(std::vector<double>& values) {
  if (values.empty()) return "-";
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  double median = *middle;
  if (values.size() % 2 == 0) {
    median = (median + *std::max_element(values.begin(), middle)) / 2;
  }
  return SecondsText(median);
}

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

int PrintSummary(const std::map<std::tuple<std::string, std::string, std::string>, Group>& groups,
                 bool local) {
  if (groups.empty()) {
    std::cout << "no rows\n";
    return 0;
  }
  std::size_t station_width = 7;
  std::size_t port_width = 4;
  for (const auto& [key, group] : groups) {
    station_width = std::max(station_width, std::get<1>(key).size());
    port_width = std::max(port_width, std::get<2>(key).size());
  }
  std::cout << Pad(local ? "day (local)" : "day (UTC)", 12) << Pad("station", station_width + 2)
            << Pad("port", port_width + 2) << Pad("green", 7) << Pad("red", 7) << Pad("yield", 8)
            << Pad("median s", 10) << "most frequent failures\n";
  for (const auto& [key, const_group] : groups) {
    Group group = const_group;
    const std::int64_t boards = group.green + group.red;
    char yield[16] = "-";
    if (boards > 0) {
      std::snprintf(yield, sizeof yield, "%.1f%%", 100.0 * double(group.green) / double(boards));
    }
    std::vector<std::pair<std::string, std::int64_t>> failures(group.failures.begin(),
                                                               group.failures.end());
    std::stable_sort(failures.begin(), failures.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string most;
    for (std::size_t i = 0; i < failures.size() && i < 3; ++i) {
      if (i) most += "; ";
      most += failures[i].first + " (" + std::to_string(failures[i].second) + ")";
    }
    std::cout << Pad(std::get<0>(key), 12) << Pad(std::get<1>(key), station_width + 2)
              << Pad(std::get<2>(key), port_width + 2) << Pad(std::to_string(group.green), 7)
              << Pad(std::to_string(group.red), 7) << Pad(yield, 8)
              << Pad(Median(group.seconds), 10) << (most.empty() ? "-" : most) << "\n";
  }
  return 0;
}

}  // namespace

int PrintRecords(const RecordsArgs& args) {
  RecordFilter filter;
  filter.device_id = args.device_id;
  filter.outcome = args.outcome;
  filter.port = args.port;
  filter.station = args.station;
  for (auto [text, out, name] : {std::tuple{&args.since, &filter.since, "--since"},
                                 std::tuple{&args.until, &filter.until, "--until"}}) {
    if (!text->has_value()) continue;
    const auto time = NormaliseTime(**text);
    if (!time) {
      std::cerr << "quellmark-cli: " << name
                << " takes a UTC date, YYYY-MM-DD, optionally with a time "
                   "(YYYY-MM-DDTHH:MM[:SS], a trailing Z is taken) (got \""
                << CellText(**text) << "\")\n";
      return kExitUsage;
    }
    *out = *time;
  }

  std::unique_ptr<LineDatabase> line;
  if (args.line) {
    const LineSettings settings = ReadLineSettings(kSettingsFileName);
    if (!settings.error.empty() || !settings.configured()) {
      std::cerr << "quellmark-cli: "
                << (settings.error.empty() ? std::string(kSettingsFileName) +
                                                 " names no line database ([Line] dsn)"
                                           : settings.error)
                << "\n";
      return kExitFailure;
    }
    line = std::make_unique<LineDatabase>(settings.connection);
  }
  const ProductionRecord record;
  const auto scan = [&](std::vector<std::string>& columns, const RowSink& sink) {
    return line ? line->Scan(filter, columns, sink) : record.Scan(filter, columns, sink);
  };
  const auto failed = [](const std::string& error) {
    std::cerr << "quellmark-cli: " << error << "\n";
    return kExitFailure;
  };
  std::vector<std::string> columns;
  std::ios::sync_with_stdio(false);

  if (args.csv) {
    bool header = false;
    std::string text;
    const auto write_header = [&] {
      header = true;
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c) text += ',';
        AppendCsv(text, columns[c]);
      }
      text += "\r\n";
    };
    const std::string error = scan(columns, [&](RecordRow& row) {
      if (!header) write_header();
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c) text += ',';
        AppendCsv(text, row[c]);
      }
      text += "\r\n";
      if (text.size() > (1 << 16)) {
        std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
        text.clear();
      }
    });
    if (!error.empty()) return failed(error);
    if (!header) write_header();  // no row: the header alone
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
    return 0;
  }

  if (args.summary) {
    std::map<std::tuple<std::string, std::string, std::string>, Group> groups;
    std::optional<ColumnIndex> at;
    const std::string error = scan(columns, [&](RecordRow& row) {
      if (!at) at.emplace(columns);
      const std::string outcome = ValueAt(row, at->outcome).value_or("");
      // A stopped or refused job did not end with its board.
      if (outcome == kOutcomeStopped || outcome == kOutcomeRefused) return;
      const std::string started = ValueAt(row, at->started).value_or("");
      const std::string day =
          (args.local ? LocalTimeText(started, "%Y-%m-%d") : started).substr(0, 10);
      Group& group = groups[{day, ValueAt(row, at->station).value_or("-"),
                             ValueAt(row, at->port).value_or("-")}];
      if (outcome == kOutcomeGreen) {
        ++group.green;
      } else {
        ++group.red;
        ++group.failures[CellText(ValueAt(row, at->status).value_or(outcome))];
      }
      group.seconds.push_back(std::strtod(ValueAt(row, at->duration).value_or("0").c_str(), nullptr));
    });
    if (!error.empty()) return failed(error);
    return PrintSummary(groups, args.local);
  }

  // The table's widths come from a first reading, its lines from a second: one row at a time.
  std::vector<std::size_t> widths;
  for (const auto& c : kTableColumns) widths.push_back(std::string_view(c.heading).size());
  std::optional<ColumnIndex> at;
  std::int64_t count = 0;
  if (auto error = scan(columns, [&](RecordRow& row) {
        if (!at) at.emplace(columns);
        ++count;
        for (std::size_t c = 0; c + 1 < kTableColumnCount; ++c) {
          widths[c] = std::max(widths[c], Cell(row, *at, c, args.local).size());
        }
      });
      !error.empty()) {
    return failed(error);
  }
  if (count == 0) {
    std::cout << "no rows\n";
    return 0;
  }
  std::string text;
  const auto line_of = [&](const auto& text_of) {
    for (std::size_t c = 0; c < kTableColumnCount; ++c) {
      std::string cell = text_of(c);
      if (c + 1 < kTableColumnCount) cell.resize(widths[c] + 2, ' ');
      text += cell;
    }
    text += '\n';
  };
  line_of([&](std::size_t c) {
    return c == 0 && args.local ? std::string("started (local)") : std::string(kTableColumns[c].heading);
  });
  if (auto error = scan(columns, [&](RecordRow& row) {
        line_of([&](std::size_t c) { return Cell(row, *at, c, args.local); });
        if (text.size() > (1 << 16)) {
          std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
          text.clear();
        }
      });
      !error.empty()) {
    return failed(error);
  }
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
  return 0;
}

}  // namespace quellmark

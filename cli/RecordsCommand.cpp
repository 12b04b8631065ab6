// quellmark-cli records: the production record's rows, as a table, as CSV, or summed up per day,
// station and port. Rows are read one at a time, whatever the record's size.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <tuple>

#include "cli/Commands.h"
#include "record/StationName.h"
#include "record/reports/RecordSummary.h"
#include "settings/TextCodec.h"

namespace quellmark {
namespace {

// The columns of the table, with their headings; CSV has every column under its own name. The
// time shown is the start, the time the filters use.
struct TableColumn {
  // The name the column is looked up by in a scan; the heading is only printed.
  const char* column;
  const char* heading;
};
constexpr TableColumn kTableColumns[] = {{"started", "started (UTC)"},
                                         {"station", "station"},
                                         {"port", "port"},
                                         {"mode", "mode"},
                                         {"outcome", "outcome"},
                                         {"device_id", "DeviceId"},
                                         {"hw_version", "hw"},
                                         {"sw_version", "sw"},
                                         {"image_name", "image"},
                                         {"duration_s", "seconds"},
                                         {"work_order", "order"},
                                         {"operator_name", "operator"},
                                         {"status", "last status"}};
constexpr std::size_t kTableColumnCount = std::size(kTableColumns);

// Where the table's columns are in a row.
struct ColumnIndex {
  // Looks each column up by name once, so every row can then be read by position, whatever order
  // the scan gives its columns in.
  explicit ColumnIndex(const std::vector<std::string>& columns) {
    for (std::size_t c = 0; c < kTableColumnCount; ++c) {
      table[c] = ColumnAt(columns, kTableColumns[c].column);
    }
    device_id_state = ColumnAt(columns, "device_id_state");
  }
  std::size_t table[kTableColumnCount];
  // Not a column of the table: Cell reads it to mark an identifier as a gap.
  std::size_t device_id_state;
};

// A time of the record as the table shows it: to the second, in UTC or local time.
std::string TimeText(const std::string& utc, bool local) {
  return local ? LocalTimeText(utc, "%Y-%m-%dT%H:%M:%S") : utc.substr(0, 19);
}

std::string Cell(const RecordRow& row, const ColumnIndex& at, std::size_t c, bool local) {
  const auto value = ValueAt(row, at.table[c]);
  if (!value) return "-";
  const std::string_view column = kTableColumns[c].column;
  std::string text = ShownText(*value);
  if (column == "device_id") {
    if (ValueAt(row, at.device_id_state) == std::optional<std::string>(kIdGap)) text += " (gap)";
  } else if (column == "duration_s") {
    text = SecondsText(std::strtod(text.c_str(), nullptr));
  } else if (column == "started") {
    text = TimeText(text, local);
  }
  return text.empty() ? "-" : text;
}

struct RecordsArgs {
  bool line = false;  // the line's database instead of this folder's record
  bool csv = false;
  bool summary = false;  // per day, station and port
  bool local = false;    // times in local time
  // Optional because 0 is within the accepted range, so no number is left to mean "not given".
  std::optional<std::int64_t> device_id;
  // Optional, so that a time given as an empty string is still checked and not taken as absent.
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::string outcome;
  std::string port;
  std::string station;
  std::string work_order;
  std::string operator_name;
  bool gaps = false;  // only rows with a gap
};

int PrintSummary(const std::vector<SummaryRow>& rows, bool local) {
  if (rows.empty()) {
    std::cout << "no rows\n";
    return 0;
  }
  std::size_t station_width = 7;
  std::size_t port_width = 4;
  for (const auto& r : rows) {
    station_width = std::max(station_width, DisplayWidth(ShownText(r.station)));
    port_width = std::max(port_width, DisplayWidth(ShownText(r.port)));
  }
  std::cout << Pad(local ? "day (local)" : "day (UTC)", 12) << Pad("station", station_width + 2)
            << Pad("port", port_width + 2) << Pad("green", 7) << Pad("red", 7) << Pad("check", 7)
            << Pad("yield", 8) << Pad("median s", 10) << "most frequent failures\n";
  for (const auto& r : rows) {
    const std::string yield = r.yield ? YieldText(*r.yield) : "-";
    std::string most;
    for (const auto& [status, count] : r.failures) {
      if (!most.empty()) most += "; ";
      most += ShownText(status) + " (" + std::to_string(count) + ")";
    }
    std::cout << Pad(r.day, 12) << Pad(ShownText(r.station), station_width + 2)
              << Pad(ShownText(r.port), port_width + 2) << Pad(std::to_string(r.green), 7)
              << Pad(std::to_string(r.red), 7) << Pad(std::to_string(r.check), 7) << Pad(yield, 8)
              << Pad(r.median_seconds ? SecondsText(*r.median_seconds) : "-", 10)
              << (most.empty() ? "-" : most) << "\n";
  }
  return 0;
}

int PrintRecords(const RecordsArgs& args) {
  if (args.summary && args.csv) {
    std::cerr << "quellmark-cli: --summary is a table to read, not CSV: give one of the two\n";
    return kExitUsage;
  }
  RecordFilter filter;
  filter.device_id = args.device_id;
  filter.outcome = args.outcome;
  filter.port = args.port;
  filter.station = args.station;
  filter.work_order = args.work_order;
  filter.operator_name = args.operator_name;
  filter.gaps = args.gaps;
  for (auto [text, out, name] : {std::tuple{&args.since, &filter.since, "--since"},
                                 std::tuple{&args.until, &filter.until, "--until"}}) {
    if (!text->has_value()) continue;
    const auto time = NormaliseTime(**text);
    if (!time) {
      std::cerr << "quellmark-cli: " << name
                << " takes a UTC date, YYYY-MM-DD, optionally with a time "
                   "(YYYY-MM-DDTHH:MM[:SS], a trailing Z is taken) (got \""
                << ShownText(**text) << "\")\n";
      return kExitUsage;
    }
    *out = *time;
  }

  Folder folder(FolderUse::kLook);
  // This folder's record, or with --line the line's database.
  if (args.line && !folder.line()) {
    const std::string& error = folder.line_settings().error;
    std::cerr << "quellmark-cli: "
              << (error.empty()
                      ? std::string(kSettingsFileName) + " names no line database ([Line] dsn)"
                      : error)
              << "\n";
    return kExitFailure;
  }
  Store& store = args.line ? folder.store() : folder.folder_store();
  const auto scan = [&](std::vector<std::string>& columns, const RowSink& sink) {
    return store.Scan(filter, columns, sink);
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
      AppendCsvLine(text, columns);
    };
    const std::string error = scan(columns, [&](RecordRow& row) {
      if (!header) write_header();
      AppendCsvLine(text, row);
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
    RecordSummary summary(args.local);
    if (auto error = scan(columns, [&](RecordRow& row) { summary.Add(columns, row); });
        !error.empty()) {
      return failed(error);
    }
    return PrintSummary(summary.Rows(), args.local);
  }

  // The table's widths come from a first reading, its lines from a second: one row at a time.
  std::vector<std::size_t> widths;
  for (const auto& c : kTableColumns) widths.push_back(std::string_view(c.heading).size());
  std::optional<ColumnIndex> at;
  std::int64_t count = 0;
  if (auto error = scan(columns,
                        [&](RecordRow& row) {
                          if (!at) at.emplace(columns);
                          ++count;
                          for (std::size_t c = 0; c + 1 < kTableColumnCount; ++c) {
                            widths[c] =
                                std::max(widths[c], DisplayWidth(Cell(row, *at, c, args.local)));
                          }
                        });
      !error.empty()) {
    return failed(error);
  }
  // Asked for identifiers: those on no row too (a block's rest, one not sent, a bench written
  // off), after the rows.
  std::vector<LineGap> gaps;
  if (args.device_id || args.gaps) {
    if (auto error = store.ReadGaps(filter, gaps); !error.empty()) return failed(error);
  }
  const auto print_gaps = [&] {
    if (gaps.empty()) return;
    std::cout << (count == 0 ? "" : "\n") << "identifiers on no row, never handed out again:\n";
    for (const auto& gap : gaps) {
      std::cout << "  " << gap.first;
      if (gap.last != gap.first) std::cout << ".." << gap.last;
      std::cout << "  " << ShownText(gap.station) << "  noted " << TimeText(gap.noted, args.local)
                << "  " << ShownText(gap.reason) << "\n";
    }
  };
  if (count == 0) {
    // An identifier of the line on no row and in no gap: given with a block to a bench whose job
    // may hold it now.
    std::vector<std::string> holders;
    if (args.device_id && gaps.empty()) {
      if (auto error = store.HoldersOf(*args.device_id, holders); !error.empty()) {
        return failed(error);
      }
    }
    if (gaps.empty()) std::cout << "no rows\n";
    for (const auto& holder : holders) {
      std::cout << "DeviceId " << *args.device_id << " is in a block the line gave to "
                << ShownText(holder) << ": no job there has reported it yet\n";
    }
    print_gaps();
    return 0;
  }
  std::string text;
  const auto line_of = [&](const auto& text_of) {
    for (std::size_t c = 0; c < kTableColumnCount; ++c) {
      std::string cell = text_of(c);
      if (c + 1 < kTableColumnCount) cell = Pad(std::move(cell), widths[c] + 2);
      text += cell;
    }
    text += '\n';
  };
  line_of([&](std::size_t c) {
    return c == 0 && args.local ? std::string("started (local)")
                                : std::string(kTableColumns[c].heading);
  });
  if (auto error = scan(columns,
                        [&](RecordRow& row) {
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
  print_gaps();
  std::cout.flush();
  return 0;
}

}  // namespace

void AddRecordsCommand(CLI::App& app, CommandList& commands) {
  auto args = std::make_shared<RecordsArgs>();
  auto* records = app.add_subcommand(
      "records", "Print the production record of this folder (production.sqlite), newest last");
  records->add_flag("--csv", args->csv, "Write CSV with a header row, for a spreadsheet");
  records->add_flag("--line", args->line,
                    "Query the line's database ([Line] dsn in qmComConfig) instead of this folder");
  records
      ->add_option("--device-id", args->device_id,
                   "Only rows that programmed or passed over this identifier, and the gaps "
                   "that hold it")
      ->check(CLI::Range(0, 65535));
  records->add_option("--since", args->since,
                      "Only jobs started at or after this UTC time (YYYY-MM-DD[THH:MM[:SS]])");
  records->add_option("--until", args->until,
                      "Only jobs started before this UTC time (YYYY-MM-DD[THH:MM[:SS]])");
  records->add_option("--outcome", args->outcome, "Only jobs that ended so")
      ->check(CLI::IsMember({"green", "red", "stopped", "refused", "killed"}));
  records->add_option("--port", args->port, "Only jobs on this port");
  records->add_option("--station", args->station, "Only jobs of this station");
  records->add_option("--order", args->work_order, "Only jobs of this work order");
  records->add_option("--operator", args->operator_name, "Only jobs of this operator");
  records->add_flag("--gaps", args->gaps,
                    "Only jobs whose DeviceId is a gap (it may be on the board, and is never "
                    "handed out again) or that passed identifiers over, and the gaps on no row");
  records->add_flag("--summary", args->summary,
                    "Per day, station and port: boards green and red, first-pass yield, median "
                    "seconds, the most frequent failures");
  records->add_flag("--local", args->local, "Show times in local time (filters stay UTC)");
  commands.emplace_back(records, [args] { return PrintRecords(*args); });
}

}  // namespace quellmark

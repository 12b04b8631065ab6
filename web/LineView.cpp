#include "web/LineView.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "record/ProductionRecord.h"
#include "record/StationName.h"
#include "record/reports/OrderReport.h"
#include "record/reports/Outcomes.h"
#include "record/reports/RecordSummary.h"
#include "web/Page.h"

namespace quellmark::web {
namespace {

using Params = std::multimap<std::string, std::string>;

Response Text(int status, const std::string& text) {
  return {status, "text/plain; charset=utf-8", text + "\n", {}};
}

Response Json(std::string body) {
  return {200, "application/json", std::move(body), {}};
}

// Three decimals, so a yield of 2/3 is written 0.667; the result goes into the JSON unquoted, as a
// number.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// The one value of `name`; nothing when absent. Given twice is refused by the caller.
const std::string* One(const Params& params, const std::string& name, bool& twice) {
  const auto [first, last] = params.equal_range(name);
  if (first == last) return nullptr;
  // The flag is set here and never cleared, so one variable can gather the answer over several
  // calls; the first value is still returned.
  if (std::next(first) != last) twice = true;
  return &first->second;
}

// The filter of the query's parameters; an empty `problem` when they are all good.
RecordFilter FilterOf(const Params& params, std::string& problem) {
  static const std::set<std::string> kKnown = {"since",   "until",   "outcome",  "port",
                                               "station", "order",   "device_id"};
  RecordFilter filter;
  for (const auto& [name, value] : params) {
    if (!kKnown.count(name)) {
      problem = "unknown parameter";
      return filter;
    }
  }
  bool twice = false;
  for (auto [name, out] : {std::pair{"since", &filter.since}, std::pair{"until", &filter.until}}) {
    if (const auto* value = One(params, name, twice)) {
      const auto time = NormaliseTime(*value);
      if (!time) {
        problem = std::string(name) + " takes a UTC time, YYYY-MM-DD[THH:MM[:SS]]";
        return filter;
      }
      *out = *time;
    }
  }
  if (const auto* value = One(params, "outcome", twice)) {
    static const std::set<std::string> kOutcomes = {kOutcomeGreen, kOutcomeRed, kOutcomeStopped,
                                                    kOutcomeRefused, kOutcomeKilled};
    if (!kOutcomes.count(*value)) {
      problem = "outcome is one of green, red, stopped, refused, killed";
      return filter;
    }
    filter.outcome = *value;
  }
  for (auto [name, out] : {std::pair{"port", &filter.port}, std::pair{"station", &filter.station},
                           std::pair{"order", &filter.work_order}}) {
    if (const auto* value = One(params, name, twice)) {
      if (value->empty() || value->size() > 255) {
        problem = std::string(name) + " is a name of 1 to 255 characters";
        return filter;
      }
      *out = *value;
    }
  }
  if (const auto* value = One(params, "device_id", twice)) {
    if (value->empty() || value->size() > 5 ||
        value->find_first_not_of("0123456789") != std::string::npos || std::stol(*value) > 65535) {
      problem = "device_id is a number from 0 to 65535";
      return filter;
    }
    filter.device_id = std::stol(*value);
  }
  if (twice) problem = "a parameter is given twice";
  return filter;
}

// A row as a JSON object of every column; numbers stay the record's text, as strings.
std::string RowObject(const std::vector<std::string>& columns, const RecordRow& row) {
  // Stops at the shorter of the two lists. A column without a value becomes null, which keeps it
  // apart from an empty text.
  std::string out = "{";
  for (std::size_t c = 0; c < columns.size() && c < row.size(); ++c) {
    if (c) out += ',';
    out += JsonString(columns[c]) + ":" + (row[c] ? JsonString(*row[c]) : "null");
  }
  return out + "}";
}

// The record could not be read: said without the detail, which may name the server.
Response Unavailable() {
  return {503, "application/json",
          "{\"error\":\"the record cannot be read just now; the page tries again\"}", {}};
}

// The first 13 characters, YYYY-MM-DDTHH, name the hour: a time of 14:37:05 falls under the key
// ending in T14. Row times and `now` must share this layout for their keys to meet.
std::string HourOf(const std::string& utc) { return utc.substr(0, 13); }

// A gap's identifiers as the page lists them: "705" or "705..707".
std::string GapText(const LineGap& gap) {
  return std::to_string(gap.first) + (gap.last == gap.first ? "" : ".." + std::to_string(gap.last));
}

Response Shift(const Source& source, std::chrono::system_clock::time_point now) {
  const RowScan& scan = source.scan;
  RecordFilter filter;
  filter.since = UtcText(now - std::chrono::hours(24)).substr(0, 19);
  filter.columns = {"ended",      "station",   "port",            "outcome",
                    "status",     "duration_s", "device_id", "device_id_state", "gaps"};
  std::vector<std::string> columns;
  RecordSummary per_port(false, false);
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> hours;  // green, red
  std::map<std::string, std::int64_t> failures;
  std::vector<double> seconds;
  std::vector<std::string> gaps;
  std::size_t ended = 0, outcome = 0, status = 0, duration = 0, device_id = 0, state = 0,
              gap_list = 0;
  bool indexed = false;
  const std::string error = scan(filter, columns, [&](RecordRow& row) {
    if (!indexed) {
      indexed = true;
      ended = ColumnAt(columns, "ended");
      outcome = ColumnAt(columns, "outcome");
      status = ColumnAt(columns, "status");
      duration = ColumnAt(columns, "duration_s");
      device_id = ColumnAt(columns, "device_id");
      state = ColumnAt(columns, "device_id_state");
      gap_list = ColumnAt(columns, "gaps");
    }
    per_port.Add(columns, row);
    const std::string result = ValueAt(row, outcome).value_or("");
    if (ValueAt(row, state) == std::optional<std::string>(kIdGap)) {
      gaps.push_back(ValueAt(row, device_id).value_or("?"));
    }
    const std::string passed = ValueAt(row, gap_list).value_or("");
    for (std::size_t start = 0; start < passed.size();) {
      auto comma = passed.find(',', start);
      if (comma == std::string::npos) comma = passed.size();
      if (comma > start) gaps.push_back(passed.substr(start, comma - start));
      start = comma + 1;
    }
    const Counted counted = CountedAs(result);
    if (counted != Counted::kGreen && counted != Counted::kRed) return;
    auto& hour = hours[HourOf(ValueAt(row, ended).value_or(""))];
    if (counted == Counted::kGreen) {
      ++hour.first;
    } else {
      ++hour.second;
      ++failures[ValueAt(row, status).value_or(result)];
    }
    seconds.push_back(std::strtod(ValueAt(row, duration).value_or("0").c_str(), nullptr));
  });
  if (!error.empty()) return Unavailable();
  // And the identifiers on no row noted in the same time (a block's rest, one not sent).
  std::size_t gap_count = gaps.size();
  if (source.gaps) {
    RecordFilter noted;
    noted.since = filter.since;
    std::vector<LineGap> beside;
    if (!source.gaps(noted, beside).empty()) return Unavailable();
    for (const auto& gap : beside) {
      gaps.push_back(GapText(gap));
      gap_count += static_cast<std::size_t>(gap.last - gap.first + 1);
    }
  }

  std::string out = "{\"since\":" + JsonString(filter.since + "Z") + ",\"hours\":[";
  // Every hour of the last 24, the empty ones too, oldest first.
  for (int h = 23; h >= 0; --h) {
    const std::string hour = HourOf(UtcText(now - std::chrono::hours(h)));
    const auto it = hours.find(hour);
    const auto counts = it == hours.end() ? std::pair<std::int64_t, std::int64_t>{} : it->second;
    out += (h == 23 ? "" : ",");
    out += "{\"hour\":" + JsonString(hour + ":00Z") + ",\"green\":" +
           std::to_string(counts.first) + ",\"red\":" + std::to_string(counts.second) + "}";
  }
  out += "],\"ports\":[";
  bool first = true;
  std::int64_t green = 0, red = 0, check = 0;
  for (const auto& r : per_port.Rows()) {
    green += r.green;
    red += r.red;
    check += r.check;
    out += first ? "" : ",";
    first = false;
    out += "{\"station\":" + JsonString(r.station) + ",\"port\":" + JsonString(r.port) +
           ",\"green\":" + std::to_string(r.green) + ",\"red\":" + std::to_string(r.red) +
           ",\"check\":" + std::to_string(r.check) +
           ",\"yield\":" + (r.yield ? Number(*r.yield) : "null") +
           ",\"median_s\":" + (r.median_seconds ? SecondsText(*r.median_seconds) : "null") + "}";
  }
  std::vector<std::pair<std::string, std::int64_t>> sorted(failures.begin(), failures.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  out += "],\"failures\":[";
  for (std::size_t i = 0; i < sorted.size() && i < 20; ++i) {
    out += (i ? "," : "");
    out += "{\"status\":" + JsonString(sorted[i].first) +
           ",\"count\":" + std::to_string(sorted[i].second) + "}";
  }
  const auto m = MedianOf(std::move(seconds));
  const std::string median = m ? SecondsText(*m) : "null";
  out += "],\"green\":" + std::to_string(green) + ",\"red\":" + std::to_string(red) +
         ",\"check\":" + std::to_string(check) + ",\"median_s\":" + median + ",\"gaps\":[";
  for (std::size_t i = 0; i < gaps.size() && i < 200; ++i) out += (i ? "," : "") + JsonString(gaps[i]);
  out += "],\"gap_count\":" + std::to_string(gap_count) + "}";
  return Json(out);
}

// A tile per station and port: what its station last told (offline when that is older than
// kStationSilentAfter, or when the station said so), and the port's last row of the last 24 hours.
Response Now(const Source& source, std::chrono::system_clock::time_point now) {
  StationStates states;
  if (!source.stations(states).empty()) return Unavailable();
  RecordFilter filter;
  filter.since = UtcText(now - std::chrono::hours(24)).substr(0, 19);
  filter.columns = {"ended", "station", "port", "outcome", "status", "duration_s", "device_id"};
  std::vector<std::string> columns;
  std::map<std::pair<std::string, std::string>, RecordRow> last;
  std::size_t station = 0, port = 0;
  bool indexed = false;
  const std::string error = source.scan(filter, columns, [&](RecordRow& row) {
    if (!indexed) {
      indexed = true;
      station = ColumnAt(columns, "station");
      port = ColumnAt(columns, "port");
    }
    last[{ValueAt(row, station).value_or("-"), ValueAt(row, port).value_or("-")}] = row;
  });
  if (!error.empty()) return Unavailable();
  std::map<std::pair<std::string, std::string>, const StationState*> told;
  for (const auto& state : states) {
    told[{state.station, state.port}] = &state;
    last.try_emplace({state.station, state.port});
  }
  const std::string silent_since = UtcText(now - kStationSilentAfter);
  std::string out = "{\"tiles\":[";
  bool first = true;
  for (const auto& [key, row] : last) {
    out += first ? "" : ",";
    first = false;
    const auto it = told.find(key);
    const StationState* state = it == told.end() ? nullptr : it->second;
    const bool offline =
        !state || state->phase == kPhaseOffline || state->updated < silent_since;
    out += "{\"station\":" + JsonString(key.first) + ",\"port\":" + JsonString(key.second) +
           ",\"offline\":" + (offline ? "true" : "false");
    if (state) {
      out += ",\"phase\":" + JsonString(state->phase) + ",\"percent\":" +
             (state->percent ? std::to_string(*state->percent) : "null") + ",\"device_id\":" +
             (state->device_id ? std::to_string(*state->device_id) : "null") +
             ",\"seconds\":" + (state->seconds ? SecondsText(*state->seconds) : "null") +
             ",\"last_outcome\":" + JsonString(state->last_outcome) +
             ",\"status\":" + JsonString(state->status) +
             ",\"updated\":" + JsonString(state->updated);
    } else {
      out += ",\"phase\":null";
    }
    out += ",\"last\":" + (row.empty() ? std::string("null") : RowObject(columns, row)) + "}";
  }
  return Json(out + "]}");
}

Response Board(const Source& source, const RecordFilter& filter) {
  std::vector<std::string> columns;
  std::string rows;
  const std::string error = source.scan(filter, columns, [&](RecordRow& row) {
    rows += (rows.empty() ? "" : ",") + RowObject(columns, row);
  });
  if (!error.empty()) return Unavailable();
  // The gaps that hold it: a board may hold it although no job's row names it.
  std::vector<LineGap> gaps;
  if (source.gaps && !source.gaps(filter, gaps).empty()) return Unavailable();
  std::string held;
  for (const auto& gap : gaps) {
    held += (held.empty() ? "" : ",");
    held += "{\"identifiers\":" + JsonString(GapText(gap)) + ",\"station\":" +
            JsonString(gap.station) + ",\"noted\":" + JsonString(gap.noted) +
            ",\"reason\":" + JsonString(gap.reason) + "}";
  }
  // Neither: the bench the line gave it to may have it in a job now.
  std::string holders;
  if (rows.empty() && held.empty() && source.holders) {
    std::vector<std::string> stations;
    if (!source.holders(*filter.device_id, stations).empty()) return Unavailable();
    for (const auto& station : stations) holders += (holders.empty() ? "" : ",") + JsonString(station);
  }
  return Json("{\"device_id\":" + std::to_string(*filter.device_id) + ",\"jobs\":[" + rows +
              "],\"gaps\":[" + held + "],\"held_by\":[" + holders + "]}");
}

// The rows as `records --csv` writes them, a piece at a time: memory stays flat for a million.
Response Csv(const RowScan& scan, const RecordFilter& filter) {
  // A record that cannot be read is said before the answer begins (503), not as a broken body
  // under a 200: the rows are looked for once, none of them read.
  RecordFilter probe;
  probe.columns = {"uid"};
  probe.since = "9999-12-31";
  std::vector<std::string> probed;
  if (!scan(probe, probed, [](RecordRow&) {}).empty()) return Unavailable();
  Response r{200, "text/csv; charset=utf-8", {}, {}};
  r.stream = [scan, filter](const Response::Write& write) {
    std::vector<std::string> columns;
    std::string piece;
    bool header = false;
    const std::string error = scan(filter, columns, [&](RecordRow& row) {
      if (!header) AppendCsvLine(piece, columns);
      header = true;
      AppendCsvLine(piece, row);
      if (piece.size() >= (1 << 16)) {
        write(piece);
        piece.clear();
      }
    });
    if (error.empty() && !header) AppendCsvLine(piece, columns);
    if (!piece.empty()) write(piece);
    return error;
  };
  return r;
}

// An order's report as JSON: what the page's list shows of it, and with `whole` what its
// printable report says besides (its identifiers, operators, benches, gaps, and its boards).
void AppendOrderJson(std::string& body, const OrderReport& report, bool whole) {
  const OrderRow& order = report.order;
  // Appended piece by piece: one value at a time.
  const auto field = [&body](const char* name, const std::string& value) {
    body += ",\"";
    body += name;
    body += "\":";
    body += value;
  };
  const auto text_or_null = [](const std::string& text) {
    return text.empty() ? std::string("null") : JsonString(text);
  };
  body += "{\"name\":";
  body += JsonString(order.name);
  field("state", JsonString(order.state));
  field("quantity", std::to_string(order.quantity));
  field("green", std::to_string(report.green));
  field("red", std::to_string(report.red));
  field("running", std::to_string(report.running));
  field("without_id", std::to_string(report.without_id));
  // Green of the jobs, and by board: a board tried twice counts once.
  field("yield", report.yield ? Number(*report.yield) : "null");
  field("boards_tried", std::to_string(report.boards_tried));
  field("first_pass", std::to_string(report.first_pass));
  field("first_pass_yield", report.first_pass_yield ? Number(*report.first_pass_yield) : "null");
  field("last_hour", std::to_string(report.last_hour));
  field("done_at", report.done_at ? JsonString(UtcText(*report.done_at)) : "null");
  field("reasons", "[");
  for (std::size_t i = 0; i < report.red_reasons.size(); ++i) {
    if (i) body += ",";
    body += "{\"status\":";
    body += JsonString(report.red_reasons[i].first);
    field("count", std::to_string(report.red_reasons[i].second));
    body += "}";
  }
  body += "]";
  if (whole) {
    field("check", std::to_string(report.check));
    field("refused", std::to_string(report.refused));
    field("image_name", JsonString(order.image_name));
    field("image_sha256", JsonString(order.image_sha256));
    field("values", JsonString(order.settings));
    field("made", JsonString(order.created));
    field("first", text_or_null(report.first));
    field("last", text_or_null(report.last));
    field("identifiers", JsonString(RangesText(report.identifiers)));
    const auto counts = [&](const char* name, const std::map<std::string, std::int64_t>& by) {
      field(name, "{");
      bool first = true;
      for (const auto& [key, n] : by) {
        if (!first) body += ",";
        first = false;
        body += JsonString(key) + ":" + std::to_string(n);
      }
      body += "}";
    };
    counts("operators", report.operators);
    counts("stations", report.stations);
    field("gaps", "[");
    for (std::size_t i = 0; i < report.gaps.size(); ++i) {
      if (i) body += ",";
      body += "{\"device_id\":" + std::to_string(report.gaps[i].first);
      field("why", JsonString(report.gaps[i].second));
      body += "}";
    }
    body += "]";
    field("boards", "[");
    for (std::size_t i = 0; i < report.boards.size(); ++i) {
      const OrderBoard& b = report.boards[i];
      if (i) body += ",";
      body += "{\"device_id\":";
      body += b.device_id ? std::to_string(*b.device_id) : "null";
      field("station", JsonString(b.station));
      field("port", JsonString(b.port));
      field("operator", text_or_null(b.operator_name));
      field("ended", JsonString(b.ended));
      field("outcome", JsonString(b.outcome));
      body += "}";
    }
    body += "]";
  }
  body += "}";
}

// The orders in view (those that want boards, and those whose places moved in the last day) with
// what they came to, from one scan of their rows: the page's cost follows the orders of the
// shift, not every order ever made.
Response Orders(const Source& source, std::chrono::system_clock::time_point now) {
  std::vector<OrderRow> all;
  if (source.orders && !source.orders(all).empty()) return Unavailable();
  std::vector<OrderRow> orders;
  for (auto& order : all) {
    if (OrderInView(order, now)) orders.push_back(std::move(order));
  }
  std::vector<OrderReport> reports;
  if (!BuildOrderReports(orders, source.scan, now, reports).empty()) return Unavailable();
  std::string body = "{\"orders\":[";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (i) body += ",";
    AppendOrderJson(body, reports[i], false);
  }
  return Json(body + "]}");
}

// One order's report: printable (`json` false), or as JSON for a factory system.
Response OrderAnswer(const Source& source, const std::string& name,
                     std::chrono::system_clock::time_point now, bool json) {
  std::vector<OrderRow> orders;
  if (!source.orders || !source.orders(orders).empty()) return Unavailable();
  for (const auto& order : orders) {
    if (order.name != name) continue;
    OrderReport report;
    if (!BuildOrderReport(order, source.scan, now, report).empty()) return Unavailable();
    if (!json) return {200, "text/html; charset=utf-8", OrderReportHtml(report), {}};
    std::string body;
    AppendOrderJson(body, report, true);
    return Json(body);
  }
  return json ? Response{404, "application/json", "{\"error\":\"no such order\"}", {}}
              : Text(404, "no such order");
}

}  // namespace

// Quotes text as a JSON string. `<` is escaped too, so a value cannot open a tag if the JSON is
// set into a page.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned, so bytes from 0x80 up are not negative and miss the control-character test;
  // UTF-8 text passes through unchanged.
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

Response Answer(const std::string& path, const Params& params, const Source& source,
                std::chrono::system_clock::time_point now, bool signed_in) {
  const RowScan& scan = source.scan;
  if (path == "/" || path == "/index.html") {
    if (!params.empty()) return Text(400, "the page takes no parameters");
    return {200, "text/html; charset=utf-8", LinePage(signed_in), {}};
  }
  const bool plain = path == "/api/now" || path == "/api/shift" || path == "/api/orders" ||
                     path.rfind("/order/", 0) == 0;
  if (plain && !params.empty()) return Text(400, "this takes no parameters");
  if (path == "/api/now") return Now(source, now);
  if (path == "/api/shift") return Shift(source, now);
  if (path == "/api/orders") return Orders(source, now);
  if (path.rfind("/order/", 0) == 0) return OrderAnswer(source, path.substr(7), now, false);
  if (path == "/api/order") {
    const auto name = params.find("name");
    if (params.size() != 1 || name == params.end() || name->second.empty()) {
      return Text(400, "order takes name alone");
    }
    return OrderAnswer(source, name->second, now, true);
  }
  if (path == "/api/board" || path == "/api/records.csv") {
    std::string problem;
    const RecordFilter filter = FilterOf(params, problem);
    if (!problem.empty()) return Text(400, problem);
    if (path == "/api/records.csv")
      return Csv(source.export_scan ? source.export_scan : scan, filter);
    if (!filter.device_id || params.size() != 1) return Text(400, "board takes device_id alone");
    return Board(source, filter);
  }
  return Text(404, "not found");
}

}  // namespace quellmark::web

/*
 * Turns the job rows of work orders into one report each and lays a report out as HTML.
 * BuildOrderReports makes a tally per order, runs one scan over the rows of all of them and hands
 * each row to the tally its work order names. Once the scan has ended without an error, Done
 * completes each report with what needs all its rows: ranges, sorted lists, yields and the
 * expected finish. The green and running counts come from the order itself, the other counts from
 * its rows. OrderReportHtml only formats what has been worked out by then.
 */
#include "record/reports/OrderReport.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "record/JobRecord.h"
#include "record/StationName.h"
#include "record/reports/Outcomes.h"

namespace quellmark {

// Escapes in a single pass over the input, so the ampersand of an entity just written is not
// escaped again.
std::string HtmlText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A range whose two ends are equal is written as one number: (7,9) and (12,12) give "7-9, 12". No
// ranges give an empty text.
std::string RangesText(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
  std::string text;
  for (const auto& [first, last] : ranges) {
    if (!text.empty()) text += ", ";
    text += std::to_string(first);
    if (last != first) {
      text += '-';
      text += std::to_string(last);
    }
  }
  return text;
}

namespace {

// The columns an order's report reads.
const std::vector<std::string> kReportColumns = {
    "ended", "station", "outcome", "device_id", "device_id_state", "gaps",
    "status", "id_note", "operator_name", "uid", "work_order", "port"};
// These values index kReportColumns, so both lists must keep the same order; a column added to one
// needs its entry at the same position in the other.
enum Column : std::size_t {
  kEnded, kStation, kOutcome, kDeviceId, kDeviceIdState, kGaps, kStatus, kIdNote, kOperator, kUid,
  kWorkOrder, kPort
};

// One order's report, fed one row at a time.
class OrderTally {
 public:
  OrderTally(const OrderRow& order, std::chrono::system_clock::time_point now)
      : now_(now), hour_ago_(now - std::chrono::hours(1)) {
    report_.order = order;
    report_.green = order.green;
    report_.running = order.taken;
  }

  // `value` gives a column's text for the current row, with a null already turned into empty text,
  // so the tests here ask for empty only. Gaps are taken before the outcome is looked at, so a
  // stopped or refused job still reports the identifiers it passed over.
  void Add(const std::function<std::string(std::size_t)>& value) {
    OrderReport& r = report_;
    const std::string id = value(kDeviceId);
    const bool programmed = !id.empty() && value(kDeviceIdState) == kIdProgrammed;
    if (!id.empty() && value(kDeviceIdState) == kIdGap) {
      r.gaps.emplace_back(std::strtoll(id.c_str(), nullptr, 10), value(kIdNote));
    }
    const std::string gaps = value(kGaps);
    // Numbers are parsed in place, as strtoll stops at the comma. For "41,42" the first round
    // reads 41 and moves start to 3; the second reads 42 and moves it to 6, past the size of 5,
    // which ends the loop.
    for (std::size_t start = 0; start < gaps.size();) {
      std::size_t end = gaps.find(',', start);
      if (end == std::string::npos) end = gaps.size();
      r.gaps.emplace_back(std::strtoll(gaps.c_str() + start, nullptr, 10),
                          "passed over in job " + value(kUid));
      start = end + 1;
    }
    const Counted counted = CountedAs(value(kOutcome));
    if (counted != Counted::kNotABoard) {
      OrderBoard board;
      // Set only for an identifier that was programmed. FirstPass recognises a board tried again
      // by it and takes a job without one as a board of its own.
      if (programmed) board.device_id = std::strtoll(id.c_str(), nullptr, 10);
      board.station = value(kStation);
      board.port = value(kPort);
      board.operator_name = value(kOperator);
      board.ended = value(kEnded);
      board.outcome = value(kOutcome);
      r.boards.push_back(std::move(board));
    }
    switch (counted) {
      case Counted::kGreen: {
        ++r.green_rows;
        // ids_ is a set, so a board that is green in two jobs adds its identifier once, while
        // green_rows counts both jobs.
        if (programmed) {
          ids_.insert(std::strtoll(id.c_str(), nullptr, 10));
        } else {
          ++r.without_id;
        }
        const std::string op = value(kOperator).empty() ? "-" : value(kOperator);
        ++r.operators[op];
        ++r.stations[value(kStation)];
        const std::string ended = value(kEnded);
        // Times are compared as text, which follows time only while they share one fixed-width,
        // year-first form. An empty `first` means no green row yet; `last` needs no such test,
        // since empty text sorts before any other.
        if (r.first.empty() || ended < r.first) r.first = ended;
        if (ended > r.last) r.last = ended;
        // An end time that cannot be read gives no moment and stays out of the hourly rate, though
        // the row still counts as green.
        if (const auto moment = UtcMoment(ended); moment && *moment >= hour_ago_) ++r.last_hour;
        break;
      }
      case Counted::kCheck:
        ++r.check;
        break;
      case Counted::kNotABoard:
        // A job refused before its board was touched is said; one stopped is no board's.
        if (value(kOutcome) == kOutcomeRefused) ++r.refused;
        break;
      case Counted::kRed:
        ++r.red;
        ++reasons_[value(kStatus)];
        break;
    }
  }

  // To be called once, after the last Add, because the finished report is moved out of the tally.
  OrderReport Done() {
    OrderReport& r = report_;
    r.yield = YieldOf(r.green_rows, r.red);
    // The set runs in ascending order without duplicates, so comparing with the end of the last
    // range is enough: 120, 121, 122, 125 become (120,122) and (125,125).
    for (const std::int64_t id : ids_) {
      if (!r.identifiers.empty() && r.identifiers.back().second + 1 == id) {
        r.identifiers.back().second = id;
      } else {
        r.identifiers.emplace_back(id, id);
      }
    }
    r.red_reasons.assign(reasons_.begin(), reasons_.end());
    // reasons_ is sorted by text and the sort is stable, so reasons with equal counts stay in
    // alphabetical order.
    std::stable_sort(r.red_reasons.begin(), r.red_reasons.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::sort(r.gaps.begin(), r.gaps.end());
    FirstPass();
    // The rate of the hour before now, or of the time since the order was made when that is
    // shorter (an order a few minutes old has made its boards in those minutes).
    const std::int64_t left = r.order.quantity - r.green;
    // No estimate is made when the quantity is reached or no board was green in the last hour; the
    // second test also keeps the division below from dividing by zero.
    if (left > 0 && r.last_hour > 0) {
      auto span = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::hours(1));
      if (const auto made = UtcMoment(r.order.created); made && *made > hour_ago_) {
        // The floor of a minute also covers a creation time later than now, where the difference
        // would be negative.
        span = std::max(std::chrono::duration_cast<std::chrono::seconds>(now_ - *made),
                        std::chrono::seconds(60));
      }
      // The multiplication comes first because the seconds are whole numbers. With 30 boards left
      // and 20 made in a full hour, 3600 * 30 / 20 = 5400 s, so 90 minutes from now; an order ten
      // minutes old with 5 made and 20 left gets 600 * 20 / 5 = 2400 s.
      r.done_at = now_ + span * left / r.last_hour;
    }
    return std::move(r);
  }

 private:
  std::chrono::system_clock::time_point now_;
  std::chrono::system_clock::time_point hour_ago_;
  OrderReport report_;
  // The boards in the order they ended, and which of them were green at their first job.
  void FirstPass() {
    OrderReport& r = report_;
    std::vector<std::size_t> order(r.boards.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts positions rather than boards; jobs that ended at the same time keep the order the scan
    // gave them.
    std::stable_sort(order.begin(), order.end(), [&r](std::size_t a, std::size_t b) {
      return r.boards[a].ended < r.boards[b].ended;
    });
    std::vector<OrderBoard> sorted;
    std::set<std::int64_t> seen;
    for (const std::size_t i : order) {
      const OrderBoard& board = r.boards[i];
      // Only the earliest job of an identifier gets past this test, which is why the sort must
      // come first. If board 7 is red and then green, it adds one to boards_tried and nothing to
      // first_pass. A job to check counts as tried too.
      if (!board.device_id || seen.insert(*board.device_id).second) {
        ++r.boards_tried;
        if (CountedAs(board.outcome) == Counted::kGreen) ++r.first_pass;
      }
      sorted.push_back(board);
    }
    r.boards = std::move(sorted);
    if (r.boards_tried > 0) {
      r.first_pass_yield = static_cast<double>(r.first_pass) / static_cast<double>(r.boards_tried);
    }
  }

  std::set<std::int64_t> ids_;
  std::map<std::string, std::int64_t> reasons_;
};

}  // namespace

// Returns the scan's error text and leaves `reports` empty when the scan fails, so no partly
// counted report gets out. With no orders the scan is not run and the result is an empty success.
std::string BuildOrderReports(const std::vector<OrderRow>& orders, const OrderRowScan& scan,
                              std::chrono::system_clock::time_point now,
                              std::vector<OrderReport>& reports) {
  reports.clear();
  std::map<std::string, OrderTally> tallies;
  RecordFilter filter;
  for (const auto& order : orders) {
    tallies.try_emplace(order.name, order, now);
    filter.work_orders.push_back(order.name);
  }
  if (!orders.empty()) {
    filter.columns = kReportColumns;
    std::vector<std::string> columns;
    std::vector<std::size_t> at;
    const std::string error = scan(filter, columns, [&](RecordRow& row) {
      // The scan fills in `columns` while it runs, so positions are looked up by name at the first
      // row and reused for the rest.
      if (at.empty()) {
        for (const auto& name : kReportColumns) at.push_back(ColumnAt(columns, name));
      }
      const auto value = [&](std::size_t c) { return ValueAt(row, at[c]).value_or(""); };
      const auto tally = tallies.find(value(kWorkOrder));
      if (tally != tallies.end()) tally->second.Add(value);
    });
    if (!error.empty()) return error;
  }
  // Walks `orders` rather than the map, which is sorted by name, so that the reports come out in
  // the caller's order.
  for (const auto& order : orders) reports.push_back(tallies.at(order.name).Done());
  return {};
}

// `report` is left as it was on an error. On success there is exactly one report, so front() is
// valid.
std::string BuildOrderReport(const OrderRow& order, const OrderRowScan& scan,
                             std::chrono::system_clock::time_point now, OrderReport& report) {
  std::vector<OrderReport> reports;
  if (auto error = BuildOrderReports({order}, scan, now, reports); !error.empty()) return error;
  report = std::move(reports.front());
  return {};
}

// An open order short of its quantity is in view whatever its age. Any other, even an open one
// whose count is reached, needs a time within the last 24 hours. The comparison is of texts, so
// the stored times must have the form UtcText writes; an empty time sorts first and does not
// qualify.
bool OrderInView(const OrderRow& order, std::chrono::system_clock::time_point now) {
  if (order.state == kOrderOpen && order.green < order.quantity) return true;
  const std::string day_ago = UtcText(now - std::chrono::hours(24));
  return order.changed >= day_ago || order.last_settled >= day_ago;
}

std::string OrderReportHtml(const OrderReport& r) {
  const OrderRow& o = r.order;
  std::string h;
  // Escapes both arguments itself, so callers pass plain text; passing escaped text would escape
  // it twice. Rows whose cell needs a class or an id are written out by hand and call HtmlText
  // themselves.
  const auto row = [&h](const std::string& label, const std::string& value) {
    h += "<tr><th>" + HtmlText(label) + "</th><td>" + HtmlText(value) + "</td></tr>\n";
  };
  h += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Work order " +
       HtmlText(o.name) +
       "</title>\n<style>\n"
       "body{font-family:sans-serif;margin:2em;color:#111}h1{font-size:1.6em;margin:0 0 .2em}\n"
       "table{border-collapse:collapse;margin:.6em 0 1.4em}th,td{border:1px solid #999;"
       "padding:.25em .6em;text-align:left;vertical-align:top}th{background:#eee}\n"
       ".count{font-size:1.3em}.sha{font-family:monospace;word-break:break-all}\n"
       "td.n{white-space:nowrap}thead{display:table-header-group}\n"
       "h2{break-after:avoid}section{break-inside:avoid}\n"
       "@media print{body{margin:0}}\n</style></head><body>\n";
  h += "<h1>Work order " + HtmlText(o.name) + "</h1>\n";
  h += "<p class=\"count\" id=\"count\">" +
       HtmlText(std::to_string(r.green) + " of " + std::to_string(o.quantity) + " green") +
       (o.state == kOrderOpen ? "" : " (" + HtmlText(o.state) + ")") + "</p>\n";
  h += "<h2>What its boards get</h2>\n<table>\n";
  row("image", o.image_name);
  h += "<tr><th>SHA-256</th><td class=\"sha\">" + HtmlText(o.image_sha256) + "</td></tr>\n";
  row("values", o.settings.empty() ? "as each bench's form" : o.settings);
  row("made", o.created);
  h += "</table>\n<h2>Boards</h2>\n<table>\n";
  row("green", std::to_string(r.green));
  row("red", std::to_string(r.red));
  // This row and the next appear only when they have something to count, while the refused row is
  // shown even at 0.
  if (r.without_id > 0) row("green without a DeviceId", std::to_string(r.without_id));
  if (r.check > 0) row("killed in their jobs, to check", std::to_string(r.check));
  row("refused before a board was touched", std::to_string(r.refused));
  // This share is by board, "green of jobs" below by job: one board that is red and then green
  // under the same identifier gives 0 of 1 here and half there.
  row("first-pass yield (boards)",
      r.first_pass_yield ? YieldText(*r.first_pass_yield) + " (" + std::to_string(r.first_pass) +
                               " of " + std::to_string(r.boards_tried) + " boards)"
                         : "-");
  row("green of jobs", r.yield ? YieldText(*r.yield) : "-");
  row("first board", r.first.empty() ? "-" : r.first);
  row("last board", r.last.empty() ? "-" : r.last);
  h += "<tr><th>identifiers</th><td id=\"identifiers\">" +
       HtmlText(r.identifiers.empty() ? "-" : RangesText(r.identifiers)) + "</td></tr>\n";
  h += "</table>\n<h2>Operators and benches</h2>\n<table>\n<tr><th>operator</th><th>green "
       "boards</th></tr>\n";
  for (const auto& [name, n] : r.operators) {
    h += "<tr><td>" + HtmlText(name) + "</td><td>" + std::to_string(n) + "</td></tr>\n";
  }
  h += "</table>\n<table>\n<tr><th>bench</th><th>green boards</th></tr>\n";
  for (const auto& [name, n] : r.stations) {
    h += "<tr><td>" + HtmlText(name) + "</td><td>" + std::to_string(n) + "</td></tr>\n";
  }
  // A short part is kept whole on a page, its heading with it; a long table breaks, its heading
  // kept with its first rows and its column heads repeated.
  h += "</table>\n<section>\n<h2>Red boards</h2>\n";
  if (r.red_reasons.empty()) {
    h += "<p>none</p>\n";
  } else {
    h += "<table>\n<tr><th>reason</th><th>boards</th></tr>\n";
    for (const auto& [reason, n] : r.red_reasons) {
      h += "<tr><td>" + HtmlText(reason) + "</td><td>" + std::to_string(n) + "</td></tr>\n";
    }
    h += "</table>\n";
  }
  h += "</section>\n<section>\n<h2>Gaps</h2>\n";
  if (r.gaps.empty()) {
    h += "<p>none</p>\n";
  } else {
    h += "<table>\n<tr><th>DeviceId</th><th>why</th></tr>\n";
    for (const auto& [id, why] : r.gaps) {
      h += "<tr><td>" + std::to_string(id) + "</td><td>" + HtmlText(why) + "</td></tr>\n";
    }
    h += "</table>\n";
  }
  h += "</section>\n<h2>Every board's job</h2>\n";
  if (r.boards.empty()) {
    h += "<p>none</p>\n";
  } else {
    h += "<table id=\"boards\">\n<thead><tr><th>DeviceId</th><th>bench</th><th>port</th>"
         "<th>operator</th><th>ended (UTC)</th><th>outcome</th></tr></thead>\n<tbody>\n";
    for (const auto& b : r.boards) {
      h += "<tr><td class=\"n\">" + (b.device_id ? std::to_string(*b.device_id) : "-") +
           "</td><td>" + HtmlText(b.station) + "</td><td>" + HtmlText(b.port) + "</td><td>" +
           HtmlText(b.operator_name.empty() ? "-" : b.operator_name) + "</td><td class=\"n\">" +
           HtmlText(b.ended) + "</td><td>" + HtmlText(b.outcome) + "</td></tr>\n";
    }
    h += "</tbody></table>\n";
  }
  h += "</body></html>\n";
  return h;
}

}  // namespace quellmark

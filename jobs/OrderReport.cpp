/*
 * Sums up one work order from its job rows and renders the result as an HTML page.
 * BuildOrderReport reads the rows in a single scan, adding to counters, maps and a set as each row
 * passes, and derives the yield, the identifier ranges and the expected finish once the scan has
 * succeeded. OrderReportHtml then only formats the filled report, with RangesText for the ranges
 * and HtmlText around the text taken from the data.
 */
#include "jobs/OrderReport.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "record/JobRecord.h"
#include "record/Station.h"

namespace quellmark {

// Replaces the five characters that have a meaning in HTML, both quote marks included, so the
// result fits element text and quoted attributes. Other bytes pass unchanged, which keeps UTF-8
// intact. Apply it once only: a second pass would turn "&lt;" into "&amp;lt;".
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

// Both ends of a range are inclusive, and a range of one identifier is written as a single number:
// {1,3} and {7,7} give "1-3, 7". No ranges give an empty text.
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

// Returns an empty text on success. When the scan fails, its error is returned and `report` keeps
// whatever was counted up to then, without the derived values.
std::string BuildOrderReport(const OrderRow& order, const OrderRowScan& scan,
                             std::chrono::system_clock::time_point now, OrderReport& report) {
  report = OrderReport{};
  report.order = order;
  RecordFilter filter;
  filter.work_order = order.name;
  // The order matters: value(i) below picks a column by its position in this list, and `at` has
  // room for exactly these ten.
  filter.columns = {"ended", "station", "outcome", "device_id",     "device_id_state",
                    "gaps",  "status",  "id_note", "operator_name", "uid"};
  // A set, because the merging into ranges below needs the identifiers ascending and without
  // duplicates. Two green rows with the same identifier count as two boards but list it once.
  std::set<std::int64_t> ids;
  std::map<std::string, std::int64_t> reasons;
  std::vector<std::string> columns;
  std::size_t at[10] = {};
  bool located = false;
  const auto hour_ago = now - std::chrono::hours(1);
  const std::string error = scan(filter, columns, [&](RecordRow& row) {
    // The positions are looked up at the first row, since `columns` starts empty and is the scan's
    // to fill.
    if (!located) {
      for (std::size_t i = 0; i < filter.columns.size(); ++i) {
        at[i] = ColumnAt(columns, filter.columns[i]);
      }
      located = true;
    }
    const auto value = [&](std::size_t i) { return ValueAt(row, at[i]).value_or(""); };
    const std::string outcome = value(2);
    const std::string id = value(3);
    // Gaps are collected before the outcome is looked at, so rows of every outcome contribute
    // theirs.
    if (!id.empty() && value(4) == kIdGap) {
      report.gaps.emplace_back(std::strtoll(id.c_str(), nullptr, 10), value(7));
    }
    const std::string gaps = value(5);
    // Splits a comma-separated list; strtoll stops at the comma by itself. For "12,15" it reads 12
    // at position 0 and 15 at position 3, then start becomes 6 and the loop ends. An empty list
    // adds nothing.
    for (std::size_t start = 0; start < gaps.size();) {
      std::size_t end = gaps.find(',', start);
      if (end == std::string::npos) end = gaps.size();
      report.gaps.emplace_back(std::strtoll(gaps.c_str() + start, nullptr, 10),
                               "passed over in job " + value(9));
      start = end + 1;
    }
    if (outcome == kOutcomeGreen) {
      ++report.green;
      if (!id.empty()) ids.insert(std::strtoll(id.c_str(), nullptr, 10));
      const std::string op = value(8).empty() ? "-" : value(8);
      ++report.operators[op];
      ++report.stations[value(1)];
      const std::string ended = value(0);
      // The times are compared as text, which relies on one fixed format that sorts by time. The
      // first board needs the test for empty because an empty text sorts before any time.
      if (report.first.empty() || ended < report.first) report.first = ended;
      if (ended > report.last) report.last = ended;
      // A time that UtcMoment cannot read leaves the board in the green count but out of the last
      // hour.
      if (const auto moment = UtcMoment(ended); moment && *moment >= hour_ago) ++report.last_hour;
    } else if (outcome == kOutcomeKilled) {
      ++report.check;
    } else if (outcome == kOutcomeRefused) {
      // Stopped jobs are counted nowhere, and any outcome not named in this chain counts as red.
      ++report.refused;
    } else if (outcome != kOutcomeStopped) {
      ++report.red;
      ++reasons[value(6)];
    }
  });
  if (!error.empty()) return error;
  // Killed, refused and stopped jobs do not affect the yield: 45 green and 5 red give 0.9. Without
  // a green or red board it stays unset, which also avoids dividing by zero.
  if (report.green + report.red > 0) {
    report.yield = double(report.green) / double(report.green + report.red);
  }
  for (const std::int64_t id : ids) {
    // Extends the last range when the identifier follows it directly: 5, 6, 7, 9 become 5-7 and
    // 9-9.
    if (!report.identifiers.empty() && report.identifiers.back().second + 1 == id) {
      report.identifiers.back().second = id;
    } else {
      report.identifiers.emplace_back(id, id);
    }
  }
  report.red_reasons.assign(reasons.begin(), reasons.end());
  // The map delivers the reasons in alphabetical order, and the stable sort keeps that order among
  // equal counts.
  std::stable_sort(report.red_reasons.begin(), report.red_reasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::sort(report.gaps.begin(), report.gaps.end());
  const std::int64_t left = order.quantity - report.green;
  if (left > 0 && report.last_hour > 0) {
    // Projects the pace of the last hour: 30 boards left at 12 an hour give 30 * 3600 / 12 = 9000
    // seconds. Multiplying first keeps the fraction of an hour that integer division would drop.
    // With nothing left or no green board in that hour, no time is given.
    report.done_at = now + std::chrono::seconds(left * 3600 / report.last_hour);
  }
  return {};
}

std::string OrderReportHtml(const OrderReport& r) {
  const OrderRow& o = r.order;
  std::string h;
  // Escapes both cells, so callers pass plain text. Rows whose cell needs a class or an id are
  // written out by hand and must call HtmlText themselves.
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
  if (r.check > 0) row("killed in their jobs, to check", std::to_string(r.check));
  row("refused before a board was touched", std::to_string(r.refused));
  row("first-pass yield", r.yield ? YieldText(*r.yield) : "-");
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
  h += "</table>\n<h2>Red boards</h2>\n";
  if (r.red_reasons.empty()) {
    h += "<p>none</p>\n";
  } else {
    h += "<table>\n<tr><th>reason</th><th>boards</th></tr>\n";
    for (const auto& [reason, n] : r.red_reasons) {
      h += "<tr><td>" + HtmlText(reason) + "</td><td>" + std::to_string(n) + "</td></tr>\n";
    }
    h += "</table>\n";
  }
  h += "<h2>Gaps</h2>\n";
  if (r.gaps.empty()) {
    h += "<p>none</p>\n";
  } else {
    h += "<table>\n<tr><th>DeviceId</th><th>why</th></tr>\n";
    for (const auto& [id, why] : r.gaps) {
      h += "<tr><td>" + std::to_string(id) + "</td><td>" + HtmlText(why) + "</td></tr>\n";
    }
    h += "</table>\n";
  }
  h += "</body></html>\n";
  return h;
}

}  // namespace quellmark

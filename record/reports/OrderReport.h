// What an order came to, as every front end shows it: its count from its places (green of its
// quantity, running), and from its rows the yield, the identifiers its boards got (as ranges),
// the green boards without one, who ran which benches, the first and last board, the red boards
// with their reasons, every identifier passed over, and the rate of the last hour. The page and
// `order report` take it from here; its printable document is OrderReportHtml. Rows count as
// record/reports/Outcomes counts them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "record/OrderTypes.h"
#include "record/RecordQuery.h"

namespace quellmark {

// ProductionRecord::Scan or LineDatabase::Scan.
using OrderRowScan = std::function<std::string(
    const RecordFilter& filter, std::vector<std::string>& columns, const RowSink& row)>;

// One job of the order that touched a board, as the report lists it.
struct OrderBoard {
  std::optional<std::int64_t> device_id;  // the DeviceId the board holds from it
  std::string station;
  std::string port;
  std::string operator_name;
  std::string ended;  // UTC
  std::string outcome;
};

struct OrderReport {
  OrderRow order;
  // Green of its quantity and running: its places, as the benches count them when they take one.
  std::int64_t green = 0;
  std::int64_t running = 0;
  // From its rows.
  std::int64_t green_rows = 0;
  std::int64_t red = 0;
  std::int64_t check = 0;       // killed in their jobs: boards to check
  std::int64_t refused = 0;     // refused before a board was touched
  std::optional<double> yield;  // green of green and red rows (jobs), 0..1
  // By board: a board is known by the DeviceId its job wrote, so a board tried again with its
  // identifier (a repeat) counts once; a job whose board holds no identifier of it is a board of
  // its own. Boards tried, those green at their first job, and the share of those, 0..1.
  std::int64_t boards_tried = 0;
  std::int64_t first_pass = 0;
  std::optional<double> first_pass_yield;
  // Green boards without a DeviceId: counted apart from the identifiers.
  std::int64_t without_id = 0;
  // The green boards' identifiers, as first-last ranges.
  std::vector<std::pair<std::int64_t, std::int64_t>> identifiers;
  // Green boards by operator ("-" for none named) and by station.
  std::map<std::string, std::int64_t> operators;
  std::map<std::string, std::int64_t> stations;
  std::string first;  // when the first and last green boards ended (UTC)
  std::string last;
  // The red boards' last status texts, most frequent first.
  std::vector<std::pair<std::string, std::int64_t>> red_reasons;
  // Identifiers passed over in the order's jobs (never handed out again), with why.
  std::vector<std::pair<std::int64_t, std::string>> gaps;
  // Green boards in the hour before `now`, and when the order is done at that rate: the rate of
  // the last hour, or for an order made less than an hour ago, of its time so far.
  std::int64_t last_hour = 0;
  std::optional<std::chrono::system_clock::time_point> done_at;
  // Every job of the order that touched a board, in the order they ended.
  std::vector<OrderBoard> boards;
};

// Reads the order's rows through `scan`. Empty on success, else why not.
std::string BuildOrderReport(const OrderRow& order, const OrderRowScan& scan,
                             std::chrono::system_clock::time_point now, OrderReport& report);
// The reports of `orders`, from one scan of their rows (a report each, in their order).
std::string BuildOrderReports(const std::vector<OrderRow>& orders, const OrderRowScan& scan,
                              std::chrono::system_clock::time_point now,
                              std::vector<OrderReport>& reports);
// True when the page lists `order`: it wants boards, or a place of it moved in the last day (an
// order done this shift stays in view). Orders of the past are left to `order report`.
bool OrderInView(const OrderRow& order, std::chrono::system_clock::time_point now);
// "120-125, 130"
std::string RangesText(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges);
// The report as one printable HTML document (no script, no outside resource).
std::string OrderReportHtml(const OrderReport& report);
// Text made safe inside HTML.
std::string HtmlText(const std::string& text);

}  // namespace quellmark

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
  std::optional<double> yield;  // green of green and red rows, 0..1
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
  // Green boards in the hour before `now`, and when the order is done at that rate.
  std::int64_t last_hour = 0;
  std::optional<std::chrono::system_clock::time_point> done_at;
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

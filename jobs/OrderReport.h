// What an order came to, from its rows: the count, the yield, the identifiers its boards got (as
// ranges), who ran which benches, the first and last board, the red boards with their reasons,
// every identifier passed over, and the rate of the last hour. The page and `order report` both
// take it from here; its printable document is OrderReportHtml.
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
  std::int64_t green = 0;
  std::int64_t red = 0;
  std::int64_t check = 0;       // killed in their jobs: boards to check
  std::int64_t refused = 0;     // refused before a board was touched
  std::optional<double> yield;  // green of green and red, 0..1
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
// "120-125, 130"
std::string RangesText(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges);
// The report as one printable HTML document (no script, no outside resource).
std::string OrderReportHtml(const OrderReport& report);
// Text made safe inside HTML.
std::string HtmlText(const std::string& text);

}  // namespace quellmark

// The record summed up per day, station and port, as a shift lead reads it: boards green and red,
// the yield, the median seconds and the most frequent failures. Fed one row at a time by a scan of
// the record (ProductionRecord::Scan, LineDatabase::Scan); every front end that shows a summary
// takes it from here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "record/RecordQuery.h"

namespace quellmark {

struct SummaryRow {
  std::string day;  // YYYY-MM-DD, UTC or local
  std::string station;
  std::string port;
  std::int64_t green = 0;
  std::int64_t red = 0;
  std::int64_t check = 0;                // killed in their jobs: neither green nor red, to check
  std::optional<double> yield;           // green of green and red, 0..1; nothing without boards
  std::optional<double> median_seconds;  // of the jobs counted
  // The last status texts of the red jobs, most frequent first (at most `kTopFailures`).
  std::vector<std::pair<std::string, std::int64_t>> failures;
};

// The median of `values` (the mean of the middle two for an even count); nothing for none.
std::optional<double> MedianOf(std::vector<double> values);

class RecordSummary {
 public:
  static constexpr std::size_t kTopFailures = 3;

  // `local`: days of the computer's local time rather than UTC. Without `by_day`, every day of
  // the rows is one group (its `day` empty).
  explicit RecordSummary(bool local, bool by_day = true) : local_(local), by_day_(by_day) {}

  // A row of a scan whose values `columns` names. Stopped and refused jobs ended without their
  // board and are not counted; killed ones are counted apart, as boards to check.
  void Add(const std::vector<std::string>& columns, const RecordRow& row);
  // The groups by day, station and port, in that order.
  std::vector<SummaryRow> Rows() const;

 private:
  struct Group {
    std::int64_t green = 0;
    std::int64_t red = 0;
    std::int64_t check = 0;
    std::vector<double> seconds;
    std::map<std::string, std::int64_t> failures;
  };
  struct Columns {
    std::size_t started, station, port, outcome, duration, status;
  };

  bool local_;
  bool by_day_;
  std::optional<Columns> at_;
  std::map<std::tuple<std::string, std::string, std::string>, Group> groups_;
};

}  // namespace quellmark

/*
 * Sums job rows up into groups by day, station and port. Add sorts one row at a time into its
 * group and keeps raw counts, durations and failure texts; Rows then works out yields, medians and
 * the top failures from them, without changing the groups.
 */
#include "record/reports/RecordSummary.h"

#include <algorithm>
#include <cstdlib>

#include "record/JobRecord.h"
#include "record/StationName.h"
#include "record/Text.h"
#include "record/reports/Outcomes.h"

namespace quellmark {
// Takes a copy because nth_element reorders it. For 4, 1, 3, 2 the upper middle is 3 and the
// largest value before it is 2, which gives 2.5.
std::optional<double> MedianOf(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  double median = *middle;
  if (values.size() % 2 == 0) median = (median + *std::max_element(values.begin(), middle)) / 2;
  return median;
}

void RecordSummary::Add(const std::vector<std::string>& columns, const RecordRow& row) {
  // Positions are looked up at the first row and kept, so all rows fed to one summary must have
  // the same column layout.
  if (!at_) {
    at_ = Columns{ColumnAt(columns, "started"), ColumnAt(columns, "station"),
                  ColumnAt(columns, "port"),    ColumnAt(columns, "outcome"),
                  ColumnAt(columns, "duration_s"), ColumnAt(columns, "status")};
  }
  const std::string outcome = ValueAt(row, at_->outcome).value_or("");
  const Counted counted = CountedAs(outcome);
  if (counted == Counted::kNotABoard) return;
  const std::string started = ValueAt(row, at_->started).value_or("");
  const std::string day =
      !by_day_ ? std::string()
               : (local_ ? LocalTimeText(started, "%Y-%m-%d") : started).substr(0, 10);
  Group& group = groups_[{day, ValueAt(row, at_->station).value_or("-"),
                          ValueAt(row, at_->port).value_or("-")}];
  if (counted == Counted::kCheck) {
    // The process ended in the job: its board may be configured. Neither a yield nor a time.
    ++group.check;
    return;
  }
  if (counted == Counted::kGreen) {
    ++group.green;
  } else {
    ++group.red;
    // A red job without a status is listed under its outcome instead.
    ++group.failures[OneLine(ValueAt(row, at_->status).value_or(outcome))];
  }
  // Reached by green and red jobs only; a missing duration enters the median as 0.
  group.seconds.push_back(std::strtod(ValueAt(row, at_->duration).value_or("0").c_str(), nullptr));
}

std::vector<SummaryRow> RecordSummary::Rows() const {
  std::vector<SummaryRow> rows;
  for (const auto& [key, group] : groups_) {
    SummaryRow r;
    std::tie(r.day, r.station, r.port) = key;
    r.green = group.green;
    r.red = group.red;
    r.check = group.check;
    r.yield = YieldOf(r.green, r.red);
    r.median_seconds = MedianOf(group.seconds);
    r.failures.assign(group.failures.begin(), group.failures.end());
    std::stable_sort(r.failures.begin(), r.failures.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    // Cut only after sorting, so the most frequent remain; equal counts stay in alphabetical
    // order.
    if (r.failures.size() > kTopFailures) r.failures.resize(kTopFailures);
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace quellmark

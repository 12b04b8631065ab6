/*
 * Sorts outcome texts into the four ways a job can count, and back again. Both mappings must
 * change together, or SQL counts would differ from counts made row by row.
 */
#include "record/reports/Outcomes.h"

#include "record/JobRecord.h"

namespace quellmark {

Counted CountedAs(std::string_view outcome) {
  if (outcome == kOutcomeGreen) return Counted::kGreen;
  if (outcome == kOutcomeKilled) return Counted::kCheck;
  if (outcome == kOutcomeStopped || outcome == kOutcomeRefused) return Counted::kNotABoard;
  // An unknown or empty outcome ends here too, so it lowers the yield.
  return Counted::kRed;
}

std::vector<std::string> OutcomesCountedAs(Counted counted) {
  switch (counted) {
    case Counted::kGreen:
      return {kOutcomeGreen};
    case Counted::kCheck:
      return {kOutcomeKilled};
    case Counted::kNotABoard:
      return {kOutcomeStopped, kOutcomeRefused};
    case Counted::kRed:
      break;
  }
  return {kOutcomeRed};
}

std::optional<double> YieldOf(std::int64_t green, std::int64_t red) {
  // Three green and one red give 0.75.
  if (green + red <= 0) return std::nullopt;
  return double(green) / double(green + red);
}

}  // namespace quellmark

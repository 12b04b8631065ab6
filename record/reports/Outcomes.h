// What a job's outcome counts as in every report (the order's report, the summary, the page's
// figures, a bench's counts of the day), decided here once: a board made green or red, a board
// to check (its job was killed after its identifier may have gone out), or no board at all (a
// job stopped by the operator, or refused before its board was touched).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellmark {

enum class Counted { kGreen, kRed, kCheck, kNotABoard };

// What a row of outcome `outcome` counts as.
Counted CountedAs(std::string_view outcome);

// The outcomes that count as `counted` (every other counts as red), for SQL that counts by them.
std::vector<std::string> OutcomesCountedAs(Counted counted);

// Green of green and red, 0..1; nothing without either.
std::optional<double> YieldOf(std::int64_t green, std::int64_t red);

}  // namespace quellmark

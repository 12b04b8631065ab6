/*
 * Turns moments into the record's UTC text and back, into local time for display, and splits
 * process owner texts into their parts. Local display goes from text to moment to local fields to
 * formatted text, and falls back to the given UTC text if a step fails.
 */
#include "record/StationName.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace quellmark {

bool ProcessOfThisComputer(const std::string& owner) {
  return owner.substr(0, owner.find('|')) == StationName();
}

std::optional<ProcessOwner> ParseOwner(const std::string& owner) {
  ProcessOwner o;
  std::istringstream parts(owner);
  // The last read takes the rest of the text, and fails when nothing follows the third bar, so
  // "pc|b1|77|" is refused. An empty host or boot passes. Ten digits can exceed 32 bits.
  if (!std::getline(parts, o.host, '|') || !std::getline(parts, o.boot, '|') ||
      !std::getline(parts, o.pid, '|') || !std::getline(parts, o.start) || o.pid.empty() ||
      o.pid.size() > 10 || o.pid.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return o;
}

std::string UtcText(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(moment.time_since_epoch()).count();
  const std::int64_t day_ms = 86400000;
  std::int64_t days = ms / day_ms;
  std::int64_t in_day = ms % day_ms;
  // Division truncates toward zero, so a moment before 1970 leaves a negative remainder: -1 ms
  // becomes day -1 and 86399999 ms, which prints as 23:59:59.999 on 1969-12-31.
  if (in_day < 0) {
    in_day += day_ms;
    --days;
  }
  // The civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
  const std::int64_t z = days + 719468;
  // Years are counted from 1 March here, which puts the leap day last, in eras of 400 years
  // (146097 days). Day 0 gives era 4, yoe 369, doy 306, mp 10: 1 January, and the year gains one
  // to make 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(in_day / 3600000),
                static_cast<long long>(in_day / 60000 % 60),
                static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000));
  return text;
}

std::optional<std::chrono::system_clock::time_point> UtcMoment(const std::string& utc) {
  std::tm t{};
  int second = 0;
  // Sixteen characters reach the minute. Seconds are optional, and a fraction or Z after them is
  // ignored.
  const int fields = utc.size() < 16 ? 0
                                     : std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d",
                                                   &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                                                   &t.tm_min, &second);
  if (fields < 5) return std::nullopt;
  t.tm_sec = fields == 6 ? second : 0;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
#if defined(_WIN32)
  const std::time_t moment = _mkgmtime(&t);
#else
  // The fields are UTC; mktime would read them as local time.
  const std::time_t moment = timegm(&t);
#endif
  if (moment == -1) return std::nullopt;
  return std::chrono::system_clock::from_time_t(moment);
}

std::optional<std::tm> LocalTime(std::time_t moment) {
  std::tm local{};
#if defined(_WIN32)
  // Here the result comes first and zero means success, unlike localtime_r below.
  const bool ok = localtime_s(&local, &moment) == 0;
#else
  const bool ok = localtime_r(&moment, &local) != nullptr;
#endif
  if (!ok) return std::nullopt;
  return local;
}

std::string LocalTimeText(const std::string& utc, const char* format) {
  const auto at = UtcMoment(utc);
  if (!at) return utc;
  const auto local = LocalTime(std::chrono::system_clock::to_time_t(*at));
  if (!local) return utc;
  char text[64];
  // Zero means the result did not fit or was empty; the buffer is not usable then.
  if (std::strftime(text, sizeof text, format, &*local) == 0) return utc;
  return text;
}

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return text;
}

std::string YieldText(double share) {
  char text[32];
  // Rounding can reach the top early: 0.9996 shows as "100.0%".
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * share);
  return text;
}

}  // namespace quellmark

#include "jobs/engine/EventLog.h"

#include <cstdio>

#include "record/StationName.h"
#include "settings/FileAccess.h"

namespace quellmark {

std::string LogStamp(const std::tm& t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%.3s %.3s%3d %.2d:%.2d:%.2d %d",
                kDays[static_cast<unsigned>(t.tm_wday) % 7],
                kMonths[static_cast<unsigned>(t.tm_mon) % 12], t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec, 1900 + t.tm_year);
  return stamp;
}

std::int32_t LogPrintfTo(const std::filesystem::path& file, const std::int32_t& enabled,
                         const std::string& tag, const char* format, std::va_list args) {
  if (enabled == 0) return -1;
  const std::tm local = LocalTime(std::time(nullptr)).value_or(std::tm{});
  char line[kLogLineBytes];
  const std::string stamp = LogStamp(local) + " " + tag;
  std::snprintf(line, sizeof line, "%s", stamp.c_str());

  // Appended to like fopen(..., "a+"), but never waiting on a named pipe in the log's place.
  std::FILE* out = OpenAppendFile(file);
  if (out == nullptr) return -1;
  const std::size_t used = stamp.size() < sizeof line ? stamp.size() : sizeof line - 1;
  std::vsnprintf(line + used, sizeof line - used, format, args);  // cut to fit
  std::fputs(line, out);
  std::fclose(out);
  return 0;
}

std::int32_t EventLog::Printf(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const auto result = LogPrintfTo(file_, enabled, tag, format, args);
  va_end(args);
  return result;
}

}  // namespace quellmark

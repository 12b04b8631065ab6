// The optional event log: one time-stamped line per call, appended to "log" in the working
// directory, written only while enabled (fun_log holds the log access code).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace quellmark {

inline constexpr const char* kEventLogFileName = "log";
// Stamp, caller's text and terminating zero together.
inline constexpr std::size_t kLogLineBytes = 1000;

#if defined(__GNUC__)
#define QUELLMARK_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QUELLMARK_PRINTF(fmt, args)
#endif

// The 24-character stamp "Www Mmm dd hh:mm:ss yyyy" of a local time, as asctime() writes it
// (English names, the day padded with a space), without its line end.
std::string LogStamp(const std::tm& local_time);

// Appends the stamp, a space, `tag` and the formatted text to `file` when `enabled` is non-zero;
// the text is cut to fit the line. 0 when written; -1 when disabled or the file cannot be opened.
std::int32_t LogPrintfTo(const std::filesystem::path& file, const std::int32_t& enabled,
                         const std::string& tag, const char* format, std::va_list args);

// The log as the worker and the procedures use it: its file and its enable flag.
class EventLog {
 public:
  explicit EventLog(std::filesystem::path file = kEventLogFileName) : file_(std::move(file)) {}

  std::int32_t Printf(const char* format, ...) QUELLMARK_PRINTF(2, 3);

  // 1 while lines are written; set once from fun_log at start-up.
  std::int32_t enabled = 0;
  // Said at the start of every line's text: a bench's port ("COM7: "), whose lines interleave
  // with those of its other ports. Empty for the operator window, whose lines keep their format.
  std::string tag;

 private:
  std::filesystem::path file_;
};

}  // namespace quellmark

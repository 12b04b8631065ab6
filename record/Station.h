// Where and when a job ran, as the production record writes it.
#pragma once

#include <chrono>
#include <string>

namespace quellmark {

// This computer's host name (UTF-8); "unknown" when it cannot be read.
std::string StationName();

// A moment as UTC in ISO 8601 with milliseconds: "2026-12-16T07:05:09.042Z".
std::string UtcText(std::chrono::system_clock::time_point moment);

// A UTC time as the rows hold it ("2026-12-16T09:14:05.123Z") in this computer's local time, in
// strftime's `format`; the text itself when it is no such time.
std::string LocalTimeText(const std::string& utc, const char* format);

// A job's seconds as every front end shows them: rounded to a tenth ("48.1").
std::string SecondsText(double seconds);

}  // namespace quellmark

// Where and when a job ran, as the production record writes it.
#pragma once

#include <chrono>
#include <string>

namespace quellmark {

// This computer's host name (UTF-8); "unknown" when it cannot be read.
std::string StationName();

// A moment as UTC in ISO 8601 with milliseconds: "2026-12-16T07:05:09.042Z".
std::string UtcText(std::chrono::system_clock::time_point moment);

}  // namespace quellmark

// Where and when a job ran, as the production record writes it.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

namespace quellmark {

// This computer's host name (UTF-8); "unknown" when it cannot be read.
std::string StationName();

// This process, as a ledger entry names its owner: the computer, its boot, the process number
// and when the process started, so that a later process with the same number is another one.
std::string ThisProcess();
// True when `owner` (a ThisProcess text) is a process that runs on this computer now. An owner
// of another computer, or of an earlier boot, is not.
bool ProcessRunning(const std::string& owner);
// True when `owner` (a ThisProcess text) is a process of this computer, running or not.
bool ProcessOfThisComputer(const std::string& owner);
// The parts of a ThisProcess text ("host|boot|pid|start"); nothing for a text that is none (or
// names no process number).
struct ProcessOwner {
  std::string host, boot, pid, start;
};
std::optional<ProcessOwner> ParseOwner(const std::string& owner);

// A moment as UTC in ISO 8601 with milliseconds: "2026-12-16T07:05:09.042Z".
std::string UtcText(std::chrono::system_clock::time_point moment);

// A UTC time as the rows hold it ("2026-12-16T09:14:05.123Z", to the minute at least) as a
// moment, to the second; nothing for a text that is no such time.
std::optional<std::chrono::system_clock::time_point> UtcMoment(const std::string& utc);

// `moment` in this computer's local time zone; nothing when the system cannot say it.
std::optional<std::tm> LocalTime(std::time_t moment);

// A UTC time as the rows hold it ("2026-12-16T09:14:05.123Z") in this computer's local time, in
// strftime's `format`; the text itself when it is no such time.
std::string LocalTimeText(const std::string& utc, const char* format);

// A job's seconds as every front end shows them: rounded to a tenth ("48.1").
std::string SecondsText(double seconds);
// A share of boards (first-pass yield, 0..1) as every front end shows it: "97.5%".
std::string YieldText(double share);

}  // namespace quellmark

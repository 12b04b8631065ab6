// What each station's ports are doing now, for the line's page: the benches and windows write it
// as their jobs go on (one row per station and port, replaced on each write), `serve` reads it.
// It is a view of the moment, not a record: a state that cannot be written is simply newer next
// time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quellmark {

// Phases a port can be in besides the job's own ("start", "update", "config") and its outcome
// when it has ended (green, red, stopped, refused).
inline constexpr const char* kPhaseIdle = "idle";
// Written by a station that closes: its ports are not watched any more.
inline constexpr const char* kPhaseOffline = "offline";
// A hands-free port: waiting for a board to be put in, and waiting for the board of its last job
// to be taken out.
inline constexpr const char* kPhaseWaiting = "waiting";
inline constexpr const char* kPhaseTakeOut = "take-out";

// A station that has not written its ports' states for this long is taken as gone: its page
// tiles show offline, and a job it was running with an identifier shows in the line's readers as
// a job that may have left its identifier on a board (its bench writes every port again at least
// every 10 s while it runs).
inline constexpr std::chrono::seconds kStationSilentAfter{30};

struct StationState {
  std::string station;
  std::string port;
  std::string phase;
  std::optional<int> percent;              // of the firmware update, while it runs
  std::optional<long> device_id;           // the job's identifier, once it has one
  std::optional<double> seconds;           // of the job so far, or of the last one
  std::string last_outcome;                // how the port's last board ended
  std::string status;                      // the status line
  std::string updated;                     // UTC, when it was written
};

using StationStates = std::vector<StationState>;

}  // namespace quellmark

// Tells the line's page what this station's ports are doing: the newest state of each port is
// written to the folder's record and, on a line, to the line's database: every port that changed
// in one write, at most once a second, and a port again every few seconds while nothing changes
// (the page takes a station that has been silent for 30 s as offline). A bench of any number of
// ports costs a place one write a second at most. Each place is written by a thread of its own,
// so that a slow or absent server holds up no other place, and never a job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/JobContext.h"
#include "record/ProductionRecord.h"
#include "record/StationState.h"
#include "record/Store.h"

namespace quellmark {

// A station's page state of `job`: while it runs (`end` null) its phase, the update's percent,
// its identifier and seconds so far; once it has ended, its outcome and last status text.
StationState StateOfJob(const JobContext& job, const FirmwareUploader& uploader,
                        const JobEnd* end);

class StationReporter {
 public:
  // Writes the states of several ports somewhere, at once; empty on success.
  using Writer = std::function<std::string(const StationStates& states)>;

  struct Timing {
    std::chrono::milliseconds min_gap{1000};    // between two writes of a place
    std::chrono::milliseconds heartbeat{10000};  // a port's state written again unchanged
    std::chrono::milliseconds retry{5000};      // after a place could not be written
  };

  // The time the reporter keeps its gaps by, and its way of waiting for it: the steady clock, or
  // one that is driven from outside (it calls ClockMoved when it moves).
  class Clock {
   public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point Now() = 0;
    // Waits on `changed` with `lock` held until `until` (nothing: until a notification).
    virtual void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                      std::optional<time_point> until) = 0;
  };

  // `clock`: nothing for the steady clock; else it outlives the reporter.
  StationReporter(std::vector<Writer> writers, Timing timing, Clock* clock = nullptr);
  StationReporter() : StationReporter({}, Timing{}) {}
  // Writes every port's state once more, as offline, and ends the threads.
  ~StationReporter();
  StationReporter(const StationReporter&) = delete;
  StationReporter& operator=(const StationReporter&) = delete;

  // The newest state of the port in `slot` (a bench's station, the window's one port). A state
  // without its last outcome keeps the one the slot had; one without a port is left out. Returns
  // at once.
  void Report(std::size_t slot, StationState state);
  // A clock driven from outside has moved: what is due now is written.
  void ClockMoved();

 private:
  struct Slot {
    StationState state;
    bool dirty = false;
    std::chrono::steady_clock::time_point written{};
  };
  struct Channel {
    Writer write;
    std::map<std::size_t, Slot> ports;
    std::chrono::steady_clock::time_point written{};  // its last write
    std::thread thread;
  };
  void Run(Channel& channel);

  Timing timing_;
  Clock* clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closing_ = false;
  std::map<std::size_t, std::string> last_outcome_;
  std::vector<std::unique_ptr<Channel>> channels_;
};

// The reporter of a folder: its record, and the line's database when the folder is on one (its
// one connection, shared with the folder's jobs: a write is one statement).
std::unique_ptr<StationReporter> OpenStationReporter(const ProductionRecord& record, Store* line);

}  // namespace quellmark

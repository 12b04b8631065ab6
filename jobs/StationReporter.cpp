#include "jobs/StationReporter.h"

#include "jobs/job/Ending.h"
#include "record/line/LineDatabase.h"
#include "record/Station.h"

namespace quellmark {

StationState StateOfJob(const JobContext& job, const FirmwareUploader& uploader,
                        const JobEnd* end) {
  StationState state;
  state.station = job.station;
  state.port = job.facts.port;
  if (job.facts.device_id) state.device_id = *job.facts.device_id;
  state.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                job.facts.started_steady)
                      .count();
  if (end) {
    state.phase = OutcomeOf(*end, job.refused);
    state.last_outcome = state.phase;
    state.status = end->status;
    // A red end says why, where the status text alone ("fail") does not.
    if (state.phase == kOutcomeRed && !job.facts.note.empty()) {
      state.status += ": " + job.facts.note;
    }
  } else {
    state.phase = job.facts.phase;
    state.status = job.facts.note;
    // A percent once the boot loader answered: before, the search goes on, and no block is due.
    if (job.facts.phase == "update" && job.facts.boot_rate != 0 && uploader.block_count > 0) {
      state.percent = static_cast<int>(100LL * uploader.blocks_acked / uploader.block_count);
    }
  }
  return state;
}

namespace {

class SteadyClock : public StationReporter::Clock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
            std::optional<time_point> until) override {
    if (until) {
      changed.wait_until(lock, *until);
    } else {
      changed.wait(lock);
    }
  }
};

SteadyClock steady_clock;

}  // namespace

StationReporter::StationReporter(std::vector<Writer> writers, Timing timing, Clock* clock)
    : timing_(timing), clock_(clock ? clock : &steady_clock) {
  for (auto& write : writers) {
    auto channel = std::make_unique<Channel>();
    channel->write = std::move(write);
    channels_.push_back(std::move(channel));
  }
  for (auto& channel : channels_) {
    channel->thread = std::thread([this, c = channel.get()] { Run(*c); });
  }
}

StationReporter::~StationReporter() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (auto& channel : channels_) channel->thread.join();
}

void StationReporter::Report(std::size_t slot, StationState state) {
  // A job that never had a port (refused before one was chosen) is no port's: no tile.
  if (state.port.empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    if (state.last_outcome.empty()) {
      state.last_outcome = last_outcome_[slot];
    } else {
      last_outcome_[slot] = state.last_outcome;
    }
    for (auto& channel : channels_) {
      Slot& s = channel->ports[slot];
      s.state = state;
      s.dirty = true;
    }
  }
  changed_.notify_all();
}

void StationReporter::ClockMoved() {
  { std::lock_guard lock(mutex_); }  // a thread between its look at the clock and its wait
  changed_.notify_all();
}

void StationReporter::Run(Channel& channel) {
  using time_point = Clock::time_point;
  std::unique_lock lock(mutex_);
  time_point retry_after{};
  while (!closing_) {
    const auto now = clock_->Now();
    time_point next = time_point::max();
    for (auto& [slot, s] : channel.ports) {
      const auto due = std::max(s.written + (s.dirty ? timing_.min_gap : timing_.heartbeat),
                                retry_after);
      if (due > now) {
        next = std::min(next, due);
        continue;
      }
      StationState state = s.state;
      s.dirty = false;
      s.written = now;
      lock.unlock();
      state.updated = UtcText(std::chrono::system_clock::now());
      const bool written = channel.write(state).empty();
      lock.lock();
      if (!written) {
        // Kept to be written once the place can be written again.
        retry_after = clock_->Now() + timing_.retry;
        channel.ports[slot].dirty = true;
      }
      // The state may have moved on meanwhile: look again from the start.
      next = clock_->Now();
      break;
    }
    if (closing_) break;
    if (next == time_point::max()) {
      clock_->Wait(lock, changed_, std::nullopt);
    } else if (next > clock_->Now()) {
      clock_->Wait(lock, changed_, next);
    }
  }
  // Closing: the ports are not watched any more. One try, whatever the place.
  std::vector<StationState> last;
  for (auto& [slot, s] : channel.ports) last.push_back(s.state);
  lock.unlock();
  if (clock_->Now() < retry_after) return;
  for (auto& state : last) {
    state.phase = kPhaseOffline;
    state.percent.reset();
    state.updated = UtcText(std::chrono::system_clock::now());
    if (!channel.write(state).empty()) break;
  }
}

std::unique_ptr<StationReporter> OpenStationReporter(const ProductionRecord& record,
                                                     const LineSettings& line) {
  std::vector<StationReporter::Writer> writers;
  writers.push_back([&record](const StationState& state) { return record.PutStation(state); });
  if (line.configured() && line.error.empty()) {
    auto database = std::make_shared<LineDatabase>(line.connection);
    writers.push_back([database](const StationState& state) { return database->PutStation(state); });
  }
  return std::make_unique<StationReporter>(std::move(writers), StationReporter::Timing{});
}

}  // namespace quellmark

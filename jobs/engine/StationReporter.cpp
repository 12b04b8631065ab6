#include "jobs/engine/StationReporter.h"

#include "jobs/engine/Ending.h"
#include "record/StationName.h"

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
    // Due: a port that changed, a gap after the place's last write; one unchanged, a heartbeat
    // after its own.
    time_point due = time_point::max();
    for (const auto& [slot, s] : channel.ports) {
      due = std::min(due, s.dirty ? channel.written + timing_.min_gap : s.written + timing_.heartbeat);
    }
    if (due != time_point::max()) due = std::max(due, retry_after);
    if (due > now) {
      clock_->Wait(lock, changed_, due == time_point::max() ? std::nullopt : std::optional(due));
      continue;
    }
    // Every port that changed, and those whose heartbeat is half gone along with them: one write.
    std::vector<std::size_t> slots;
    StationStates states;
    for (auto& [slot, s] : channel.ports) {
      if (!s.dirty && s.written + timing_.heartbeat / 2 > now) continue;
      slots.push_back(slot);
      states.push_back(s.state);
      s.dirty = false;
      s.written = now;
    }
    channel.written = now;
    lock.unlock();
    const std::string updated = UtcText(std::chrono::system_clock::now());
    for (auto& state : states) state.updated = updated;
    const bool written = channel.write(states).empty();
    lock.lock();
    if (!written) {
      // Kept to be written once the place can be written again.
      retry_after = clock_->Now() + timing_.retry;
      for (const auto slot : slots) channel.ports[slot].dirty = true;
    }
  }
  // Closing: the ports are not watched any more. One try, whatever the place.
  StationStates last;
  for (auto& [slot, s] : channel.ports) last.push_back(s.state);
  lock.unlock();
  if (clock_->Now() < retry_after || last.empty()) return;
  const std::string updated = UtcText(std::chrono::system_clock::now());
  for (auto& state : last) {
    state.phase = kPhaseOffline;
    state.percent.reset();
    state.updated = updated;
  }
  channel.write(last);
}

std::unique_ptr<StationReporter> OpenStationReporter(const ProductionRecord& record, Store* line) {
  std::vector<StationReporter::Writer> writers;
  writers.push_back([&record](const StationStates& states) { return record.PutStations(states); });
  if (line) {
    writers.push_back([line](const StationStates& states) { return line->PutStations(states); });
  }
  return std::make_unique<StationReporter>(std::move(writers), StationReporter::Timing{});
}

}  // namespace quellmark

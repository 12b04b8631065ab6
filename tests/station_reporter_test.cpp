// What the stations tell the line's page: each port's newest state, every port that changed in
// one write at most once per gap, again as a heartbeat, as offline at the end, and never held up
// by a place that cannot be written; and the folder's record keeping one row per station and port.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include "jobs/engine/StationReporter.h"
#include "record/ProductionRecord.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A place that keeps what was written to it, and when, and each write's ports.
struct Written {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Clock::time_point, StationState>> states;
  std::vector<std::vector<std::string>> writes;

  StationReporter::Writer Writer() {
    return [this](const StationStates& written) {
      {
        std::lock_guard lock(mutex);
        writes.emplace_back();
        for (const auto& state : written) {
          states.emplace_back(Clock::now(), state);
          writes.back().push_back(state.port);
        }
      }
      changed.notify_all();
      return std::string();
    };
  }
  std::vector<std::vector<std::string>> Writes() {
    std::lock_guard lock(mutex);
    return writes;
  }
  // Waits until `done` holds for what was written; false after `timeout`.
  template <typename Done>
  bool WaitFor(Done done, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return done(states); });
  }
  std::vector<StationState> Of(const std::string& port) {
    std::lock_guard lock(mutex);
    std::vector<StationState> out;
    for (const auto& [when, state] : states) {
      if (state.port == port) out.push_back(state);
    }
    return out;
  }
};

StationState State(const std::string& port, const std::string& phase, std::optional<int> percent,
                   const std::string& last_outcome = {}) {
  StationState state;
  state.station = "bench-1";
  state.port = port;
  state.phase = phase;
  state.percent = percent;
  state.last_outcome = last_outcome;
  return state;
}

// The reporter's time, driven by the test: the gaps and heartbeats are kept by it, whenever the
// reporter's threads happen to run.
class ManualClock : public StationReporter::Clock {
 public:
  time_point Now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void Wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
            std::optional<time_point> until) override {
    if (until && Now() >= *until) return;
    changed.wait(lock);
  }
  void Advance(std::chrono::milliseconds by, StationReporter& reporter) {
    {
      std::lock_guard lock(mutex_);
      now_ += by;
    }
    reporter.ClockMoved();
  }
  std::chrono::milliseconds Elapsed() {
    std::lock_guard lock(mutex_);
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }

 private:
  std::mutex mutex_;
  const time_point start_ = time_point{} + 1h;
  time_point now_ = start_;
};

// A block at a time reports the update's percent: far more often than a port is written. The
// place is written at most once per gap of the reporter's clock, each write carrying every port
// that changed (each once), and the newest state always arrives.
TEST(StationReporterTest, WritesTheNewestStatesOfAllPortsAtMostOncePerGap) {
  Written place;
  ManualClock clock;
  constexpr auto kGap = 300ms;
  {
    StationReporter reporter({place.Writer()}, {kGap, 60s, 1s}, &clock);
    for (int percent = 0; percent <= 100; ++percent) {
      reporter.Report(0, State("ttyUSB0", "update", percent));
      reporter.Report(1, State("ttyUSB1", "config", std::nullopt));
      clock.Advance(5ms, reporter);
    }
    // The last state is due once a gap has passed since the last write, at the latest.
    clock.Advance(kGap, reporter);
    ASSERT_TRUE(place.WaitFor([](const auto& states) {
      return std::any_of(states.begin(), states.end(), [](const auto& s) {
        return s.second.port == "ttyUSB0" && s.second.percent == 100;
      });
    })) << "the last state reaches the place";
    ASSERT_TRUE(place.WaitFor([](const auto& states) {
      return std::any_of(states.begin(), states.end(),
                         [](const auto& s) { return s.second.port == "ttyUSB1"; });
    })) << "the second port is written within the same gap";
    const auto port0 = place.Of("ttyUSB0");
    const auto writes = place.Writes();
    // Written at 0, and then at most once in every gap that has passed.
    EXPECT_LE(writes.size(), static_cast<std::size_t>(clock.Elapsed() / kGap) + 1)
        << "one write per gap, not one per block nor one per port";
    EXPECT_EQ(port0.size(), writes.size()) << "every write carries the port that changes";
    // The first write may come between the first two reports; every later one finds both ports
    // changed since the write before it: both go in, once each.
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes[0][0], "ttyUSB0");
    for (std::size_t i = 1; i < writes.size(); ++i) {
      EXPECT_EQ(writes[i], (std::vector<std::string>{"ttyUSB0", "ttyUSB1"})) << "write " << i;
    }
    for (const auto& state : port0) EXPECT_FALSE(state.updated.empty());
    // In the order they were reported: a write never goes back to an older state.
    for (std::size_t i = 1; i < port0.size(); ++i) EXPECT_GT(*port0[i].percent, *port0[i - 1].percent);
  }
  EXPECT_EQ(place.Of("ttyUSB1").back().phase, kPhaseOffline);
}

// Nothing happens for a while: the state is written again (the page tells a quiet port from a
// station that is gone by it), and at the end every port is written offline, keeping the outcome
// of its last board. Whether the green state is written before the idle one that follows it
// depends on when the reporter's thread runs: either way the idle one, keeping the last board's
// outcome, arrives within one gap.
TEST(StationReporterTest, HeartbeatsAndOfflineAtTheEnd) {
  Written place;
  ManualClock clock;
  {
    StationReporter reporter({place.Writer()}, {50ms, 100ms, 1s}, &clock);
    reporter.Report(0, State("ttyUSB0", "green", std::nullopt, "green"));
    reporter.Report(0, State("ttyUSB0", "idle", std::nullopt));
    reporter.Report(1, State("ttyUSB1", "idle", std::nullopt));
    // A job refused before any port was chosen is no port's: it makes no tile.
    reporter.Report(2, State("", "refused", std::nullopt, "refused"));
    clock.Advance(50ms, reporter);
    const auto idle_written = [](const std::string& port, std::size_t times) {
      return [port, times](const auto& states) {
        return static_cast<std::size_t>(std::count_if(states.begin(), states.end(), [&](const auto& s) {
                 return s.second.port == port && s.second.phase == "idle";
               })) >= times;
      };
    };
    ASSERT_TRUE(place.WaitFor(idle_written("ttyUSB0", 1)));
    ASSERT_TRUE(place.WaitFor(idle_written("ttyUSB1", 1)));
    // Unchanged for a heartbeat: written again.
    clock.Advance(100ms, reporter);
    ASSERT_TRUE(place.WaitFor(idle_written("ttyUSB0", 2))) << "the heartbeat";
    ASSERT_TRUE(place.WaitFor(idle_written("ttyUSB1", 2))) << "the heartbeat";
  }
  EXPECT_TRUE(place.Of("").empty());
  const auto port0 = place.Of("ttyUSB0");
  ASSERT_GE(port0.size(), 3u);
  for (std::size_t i = 0; i + 1 < port0.size(); ++i) {
    if (i == 0 && port0[i].phase == "green") continue;  // written before the idle one came
    EXPECT_EQ(port0[i].phase, "idle");
    EXPECT_EQ(port0[i].last_outcome, "green") << "an idle port keeps its last board's outcome";
  }
  EXPECT_EQ(port0.back().phase, kPhaseOffline);
  EXPECT_EQ(port0.back().last_outcome, "green");
  EXPECT_EQ(place.Of("ttyUSB1").back().phase, kPhaseOffline);
}

// The line's server hangs: the folder's record is written all the same, and what could not be
// written arrives once the server answers again.
TEST(StationReporterTest, APlaceThatHangsHoldsUpNoOther) {
  Written folder, line;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  bool first = true;
  StationReporter::Writer hanging = [&](const StationStates& states) {
    if (first) {
      first = false;
      released.wait();
      return std::string("line database: cannot connect");
    }
    return line.Writer()(states);
  };
  {
    StationReporter reporter({hanging, folder.Writer()}, {20ms, 60s, 50ms});
    reporter.Report(0, State("ttyUSB0", "start", std::nullopt));
    reporter.Report(0, State("ttyUSB0", "update", 40));
    ASSERT_TRUE(folder.WaitFor([](const auto& states) {
      return !states.empty() && states.back().second.percent == 40;
    })) << "the folder is written while the line hangs";
    release.set_value();
    ASSERT_TRUE(line.WaitFor([](const auto& states) {
      return !states.empty() && states.back().second.percent == 40;
    })) << "the state the line missed is written once it answers";
  }
  EXPECT_EQ(line.Of("ttyUSB0").back().phase, kPhaseOffline);
}

// The folder's record keeps one row per station and port: a write replaces it.
TEST(StationReporterTest, TheRecordKeepsOneRowPerStationAndPort) {
  test::TempDir dir;
  ProductionRecord record(dir / kRecordFileName);
  StationStates states;
  EXPECT_NE(record.ReadStations(states), "") << "no record yet";
  StationState a = State("ttyUSB0", "update", 45);
  a.device_id = 4711;
  a.seconds = 12.25;
  a.status = "update  45";
  a.updated = "2026-12-16T10:00:00.000Z";
  StationState b = State("ttyUSB1", "idle", std::nullopt);
  b.station = "bench-2";
  b.updated = "2026-12-16T10:00:01.000Z";
  ASSERT_EQ(record.PutStation(a), "");
  ASSERT_EQ(record.PutStation(b), "");
  a.phase = "green";
  a.percent.reset();
  a.last_outcome = "green";
  ASSERT_EQ(record.PutStation(a), "");
  ASSERT_EQ(record.ReadStations(states), "");
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].station, "bench-1");
  EXPECT_EQ(states[0].phase, "green");
  EXPECT_FALSE(states[0].percent);
  EXPECT_EQ(states[0].device_id, 4711);
  EXPECT_DOUBLE_EQ(*states[0].seconds, 12.25);
  EXPECT_EQ(states[0].last_outcome, "green");
  EXPECT_EQ(states[0].status, "update  45");
  EXPECT_EQ(states[1].station, "bench-2");
  EXPECT_EQ(states[1].phase, "idle");
  EXPECT_FALSE(states[1].device_id);
}

}  // namespace
}  // namespace quellmark

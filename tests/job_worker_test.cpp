// The job worker's own rules, with scripted procedures and a clock that only moves when the
// worker pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "jobs/engine/JobWorker.h"
#include "support/FakePort.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using test::FakeClock;

// Records every panel call with the fake time at which it happened, relative to the first one.
class RecordingPanel : public OperatorPanel {
 public:
  RecordingPanel(FakeClock& clock, bool only_config) : clock_(clock), only_config_(only_config) {}

  // The comma operator logs the call before giving the result, so the recorded order is the order
  // in which the worker called the panel.
  FormFields ReadForm() override { return Record("form"), FormFields{}; }
  std::int32_t SettingsToForm() override { return Record("settings"), 0; }
  void ShowStatus(const std::string& text) override {
    Record("show '" + text + "' " + ColorName(color_));
    // Runs on the calling thread after Record has released mutex_, so a hook may block here while
    // a test still reads events().
    if (on_show) on_show(text);
  }
  // Not recorded as an event: the colour becomes visible in the entry of the next ShowStatus,
  // which appends the colour set last.
  void SetStatusColor(std::uint32_t color) override { color_ = color; }
  bool OnlyUpdateConfig() override { return Record("check"), only_config_; }
  void SetProgressRange() override { Record("range"); }
  std::string GetSelectedPortName() override { return Record("port"), "pts/1"; }
  void Alert(const std::string& text) override { Record("alert '" + text + "'"); }

  // Returns a copy taken under the lock, since the worker thread may append while the test reads.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Only the status texts, as "text colour".
  std::vector<std::string> shows() {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      const auto at = e.find("show ");
      // For "3000 show 'update fail' black" the match is at 5, so the text from 10 on is kept:
      // "'update fail' black".
      if (at != std::string::npos) out.push_back(e.substr(at + 5));
    }
    return out;
  }

  // May stay unset. Read without the mutex, so it has to be assigned before the worker starts.
  std::function<void(const std::string&)> on_show;

 private:
  // The initial colour_ value gives "?", so a text shown before the worker chose a colour fails
  // the comparison with the expected strings.
  static std::string ColorName(std::uint32_t c) {
    return c == kStatusBlack   ? "black"
           : c == kStatusRed   ? "red"
           : c == kStatusGreen ? "green"
                               : "?";
  }
  void Record(const std::string& what) {
    std::lock_guard lock(mutex_);
    // Has to come before push_back: an empty list marks the first event, whose time becomes zero
    // for the later ones.
    if (events_.empty()) start_ = clock_.now;
    events_.push_back(std::to_string(clock_.now - start_) + " " + what);
  }

  FakeClock& clock_;
  bool only_config_;
  std::uint32_t color_ = 0x123456;  // neither colour: the worker must choose
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::uint32_t start_ = 0;
};

// Scripted results, one per call; the last repeats.
struct Script {
  // Needs at least one entry before the first call, because size() - 1 wraps around on an empty
  // vector. With {-2, -5, 0} the calls give -2, -5, 0, and 0 from then on.
  std::vector<std::int32_t> results;
  int calls = 0;
  std::int32_t operator()() {
    const auto r = results[std::min<std::size_t>(calls, results.size() - 1)];
    ++calls;
    return r;
  }
};

class JobWorkerTest : public ::testing::Test {
 protected:
  // Runs one job and waits for its end.
  void RunOneJob(bool only_config) {
    panel_ = std::make_unique<RecordingPanel>(clock_, only_config);
    log_.enabled = 1;
    // The lambdas reach the scripts through this, so the calls are counted in the fixture's own
    // members and not in a copy.
    worker_ = std::make_unique<JobWorker>(
        *panel_, log_, stop_,
        JobProcedures{[this] { return update_(); }, [this] { return configure_(); }, Reason()});
    worker_->Start();
    EXPECT_TRUE(worker_->PressGo());
    // The argument is the total of jobs ended since the worker was made, not a number of further
    // jobs: a test that runs a second job waits for 2.
    worker_->WaitForJobs(1);
  }

  std::vector<std::string> LogLines() { return test::LogLines(dir_ / "log"); }
  // No job built with this returns kAbandoned, the result whose reason goes to the panel, so no
  // expectation depends on the text.
  std::function<std::string()> Reason() {
    return [] { return std::string(); };
  }

  test::TempDir dir_;
  FakeClock clock_;
  StopRequest stop_{clock_};
  EventLog log_{dir_ / "log"};
  Script update_;
  Script configure_;
  std::unique_ptr<RecordingPanel> panel_;
  // Declared last and so destroyed first, while the panel, the log, the stop request and the
  // scripts its procedures use still exist.
  std::unique_ptr<JobWorker> worker_;
};

TEST_F(JobWorkerTest, UpdateFailsTwiceThenSucceeds) {
  update_.results = {-2, -5, 0};
  configure_.results = {0};
  RunOneJob(false);
  // The scripted procedures take no fake time, so the differences are the worker's own pauses:
  // 3000 from 'start update' to its result, 1000 more to 'update ok.', and 2000 before the
  // configuration starts. A failed update is tried again without a further pause.
  EXPECT_EQ(panel_->events(), (std::vector<std::string>{
                                  "0 check",
                                  "0 show '' black",
                                  "0 show 'start update' black",
                                  "3000 show 'update fail' black",
                                  "3000 show '' black",
                                  "3000 show 'start update' black",
                                  "6000 show 'update fail' black",
                                  "6000 show '' black",
                                  "6000 show 'start update' black",
                                  "9000 show 'update ok' black",
                                  "10000 show 'update ok.' black",
                                  "12000 show 'start config setting' black",
                                  "12000 show 'config setting ok' green",
                                  "12000 range",
                              }));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"update -2, r_update_end0", "update -5, r_update_end0",
                                      "update 0, r_update_end0", "config return:0, update:0"}));
  EXPECT_FALSE(worker_->start_flag());
}

TEST_F(JobWorkerTest, FiveUpdateFailuresEndRedWithoutConfiguration) {
  update_.results = {-1};
  RunOneJob(false);
  EXPECT_EQ(update_.calls, 5);
  EXPECT_EQ(configure_.calls, 0);
  const auto shows = panel_->shows();
  // Five attempts with three texts each ('', 'start update', 'update fail') make 15, and the
  // closing red text is the sixteenth. Index 14 is therefore the fifth attempt's own black
  // message.
  ASSERT_EQ(shows.size(), 16u);
  EXPECT_EQ(shows[14], "'update fail' black");
  EXPECT_EQ(shows[15], "'update fail' red");
  EXPECT_EQ(LogLines(), std::vector<std::string>(5, "update -1, r_update_end0"));
  EXPECT_FALSE(worker_->start_flag());
}

TEST_F(JobWorkerTest, OnlyConfigSucceedingAtTheFourthAttempt) {
  configure_.results = {-2, -7, -14, 0};
  RunOneJob(true);
  EXPECT_EQ(update_.calls, 0);
  EXPECT_EQ(configure_.calls, 4);
  EXPECT_EQ(panel_->shows(), (std::vector<std::string>{
                                 "'start config setting' black",
                                 "'start config setting' black",
                                 "'start config setting' black",
                                 "'start config setting' black",
                                 "'config setting ok' green",
                             }));
  // A configuration line also carries the update result, which reads 0 here although no update
  // ran.
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"config return:-2, update:0", "config return:-7, update:0",
                                      "config return:-14, update:0", "config return:0, update:0"}));
  // Two seconds before each attempt.
  EXPECT_EQ(panel_->events()[1], "2000 show 'start config setting' black");
  // Event 0 is the check, so event n is the start of attempt n: the fourth comes at 4 * 2000 =
  // 8000, which leaves no room for an extra pause after a failure.
  EXPECT_EQ(panel_->events()[4], "8000 show 'start config setting' black");
}

TEST_F(JobWorkerTest, FiveConfigurationFailuresEndRed) {
  configure_.results = {-2};
  RunOneJob(true);
  EXPECT_EQ(configure_.calls, 5);
  EXPECT_EQ(panel_->shows().back(), "'fail' red");
  EXPECT_EQ(LogLines().size(), 5u);
  EXPECT_FALSE(worker_->start_flag());
}

// The Go button reads "Stop" while a job runs: a press of Go then starts nothing, a press of Stop
// ends the job at its next safe point, reported as stopped (with the stop request lowered again,
// so that the ending may tell the operator), and the worker waits for the next press.
TEST_F(JobWorkerTest, StopEndsTheRunningJobAndTheWorkerGoesOn) {
  configure_.results = {0};
  std::vector<bool> presses;
  std::vector<JobEnd> ends;
  std::vector<bool> stop_raised_at_end;
  int updates = 0;
  // The third job's update, should it begin before its Stop is pressed, lasts until then: a job
  // of no time at all could otherwise end before the press that follows its Go.
  std::promise<void> stop_pressed;
  std::shared_future<void> stop_pressed_then = stop_pressed.get_future().share();
  auto update = [&] {
    if (++updates == 1) {
      presses.push_back(worker_->PressGo());  // Go again: no second job
      presses.push_back(worker_->StopJob());  // Stop
    }
    if (updates == 3) stop_pressed_then.wait();
    return 0;
  };
  panel_ = std::make_unique<RecordingPanel>(clock_, false);
  JobProcedures procedures{update, [this] { return configure_(); }, Reason()};
  procedures.ended = [&](const JobEnd& end) {
    ends.push_back(end);
    stop_raised_at_end.push_back(stop_.requested());
  };
  worker_ = std::make_unique<JobWorker>(*panel_, log_, stop_, procedures);
  worker_->Start();
  EXPECT_FALSE(worker_->StopJob()) << "nothing to stop while idle";
  EXPECT_TRUE(worker_->PressGo());
  worker_->WaitForJobs(1);
  EXPECT_EQ(presses, (std::vector<bool>{false, true}));
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_TRUE(ends[0].stopped);
  EXPECT_EQ(ends[0].status, "start update") << "the row keeps where the job was";
  EXPECT_EQ(stop_raised_at_end, std::vector<bool>{false});
  EXPECT_EQ(panel_->shows().back(), "'stopped' black");
  EXPECT_EQ(configure_.calls, 0) << "nothing after the stop";
  EXPECT_FALSE(worker_->busy());

  // The next press starts the next job, which runs to its end.
  EXPECT_TRUE(worker_->PressGo());
  worker_->WaitForJobs(2);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_FALSE(ends[1].stopped);
  EXPECT_EQ(panel_->shows().back(), "'config setting ok' green");
  EXPECT_EQ(configure_.calls, 1);

  // Go and Stop at once, whether or not the job has begun: it ends stopped all the same,
  // configuring nothing.
  EXPECT_TRUE(worker_->PressGo());
  EXPECT_TRUE(worker_->StopJob());
  stop_pressed.set_value();
  worker_->WaitForJobs(3);
  ASSERT_EQ(ends.size(), 3u);
  EXPECT_TRUE(ends[2].stopped);
  EXPECT_FALSE(stop_.requested());
  EXPECT_EQ(configure_.calls, 1);
  EXPECT_TRUE(worker_->PressGo()) << "the worker still takes jobs";
  worker_->WaitForJobs(4);
  EXPECT_EQ(configure_.calls, 2);
}

// A procedure that gives up for good (no image, a value that does not fit, the port gone) ends the
// job at once in red with its reason: no further attempt, no pause, no configuration after it.
TEST_F(JobWorkerTest, AbandonedProcedureEndsTheJobAtOnce) {
  struct Case {
    bool only_config;
    std::vector<std::int32_t> update;
    std::vector<std::int32_t> configure;
    int update_calls;
    int configure_calls;
    std::string last_log_line;
  };
  // kAbandoned is the -100 of the log lines. In {-2, kAbandoned} the -2 is an ordinary failure and
  // is tried again, then the second call ends the job, hence two update calls and no
  // configuration.
  const Case cases[] = {
      {false, {kAbandoned}, {0}, 1, 0, "update -100, r_update_end0"},
      {false, {-2, kAbandoned}, {0}, 2, 0, "update -100, r_update_end0"},
      {false, {0}, {-3, kAbandoned}, 1, 2, "config return:-100, update:0"},
      {true, {0}, {kAbandoned}, 0, 1, "config return:-100, update:0"},
  };
  const std::string reason = "no firmware image: ZK900.zkhw: No such file or directory";
  for (const auto& c : cases) {
    // The cases share log_ and its file; without this the last line could come from the case
    // before. A missing file, as in the first case, is no error.
    std::filesystem::remove(dir_ / "log");
    Script update{c.update};
    Script configure{c.configure};
    FakeClock clock;
    StopRequest stop(clock);
    RecordingPanel panel(clock, c.only_config);
    // Declared after everything it refers to, so at the end of the case it goes first.
    JobWorker worker(panel, log_, stop,
                     {[&] { return update(); }, [&] { return configure(); },
                      [&] { return reason; }});
    log_.enabled = 1;
    worker.Start();
    worker.PressGo();
    worker.WaitForJobs(1);
    EXPECT_EQ(update.calls, c.update_calls);
    EXPECT_EQ(configure.calls, c.configure_calls);
    EXPECT_EQ(panel.shows().back(), "'" + reason + "' red");
    EXPECT_EQ(LogLines().back(), c.last_log_line);
    EXPECT_FALSE(worker.start_flag());
  }
}

TEST_F(JobWorkerTest, StopDuringAProcedureTouchesNothingAfterwards) {
  configure_.results = {0};
  panel_ = std::make_unique<RecordingPanel>(clock_, true);
  // Switched on so that the missing log file at the end is due to the stop and not to disabled
  // logging.
  log_.enabled = 1;
  worker_ = std::make_unique<JobWorker>(*panel_, log_, stop_,
                                        JobProcedures{nullptr, [this] {
                                                        // Called on the worker's own thread, so Stop must
                                                        // not wait for that thread. The procedure still
                                                        // returns success, yet 'config setting ok' must not
                                                        // be shown.
                                                        worker_->Stop();  // Exit pressed meanwhile
                                                        return configure_();
                                                      },
                                                      Reason()});
  worker_->Start();
  worker_->PressGo();
  EXPECT_TRUE(worker_->Join(5000));
  EXPECT_EQ(panel_->shows(), std::vector<std::string>{"'start config setting' black"});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "log")) << "no log line after the stop";
}

TEST_F(JobWorkerTest, StopWhileThePanelIsBusyDoesNotHang) {
  panel_ = std::make_unique<RecordingPanel>(clock_, true);
  std::mutex m;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  // Holds the worker inside ShowStatus until the test sets release. Waiting gives up m, which lets
  // the test take it to see entered.
  panel_->on_show = [&](const std::string&) {
    std::unique_lock lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });  // the window is busy
  };
  worker_ = std::make_unique<JobWorker>(*panel_, log_, stop_,
                                        JobProcedures{nullptr, [this] { return configure_(); }, Reason()});
  configure_.results = {0};
  worker_->Start();
  worker_->PressGo();
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  worker_->Stop();  // returns at once although the worker waits on the panel
  // False proves that the worker is still held in the panel call, so Stop came back without
  // waiting for it.
  EXPECT_FALSE(worker_->Join(50));
  {
    std::lock_guard lock(m);
    // Changed under m so that the worker cannot miss it between testing the predicate and going to
    // sleep.
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(worker_->Join(5000));
  EXPECT_EQ(configure_.calls, 0) << "nothing after the stop";
  EXPECT_EQ(panel_->events().size(), 2u) << "check and the one status text";
}

TEST(JobWorkerRealTimeTest, StartsAtOnceAndStopsDuringAPause) {
  // Serves the panel's time stamps alone; the pauses here run on the machine's clock through stop.
  FakeClock unused;
  RecordingPanel panel(unused, true);
  EventLog log("/nonexistent-dir/log");
  StopRequest stop;  // the machine's clock
  using Steady = std::chrono::steady_clock;
  Steady::time_point started;
  std::mutex m;
  panel.on_show = [&](const std::string&) {
    std::lock_guard lock(m);
    // A default time_point means "nothing shown yet", so later texts do not overwrite the first
    // time.
    if (started == Steady::time_point()) started = Steady::now();
  };
  JobWorker worker(panel, log, stop, {nullptr, [] { return 0; }, nullptr});
  worker.Start();
  // Lets the worker reach its idle wait, so that the delay measured below includes waking it up.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto pressed = Steady::now();
  worker.PressGo();
  worker.WaitForJobs(1);
  // The first status text comes after the two one-second pauses of a configuration attempt.
  {
    std::lock_guard lock(m);
    ASSERT_NE(started, Steady::time_point());
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(started - pressed);
    EXPECT_GE(delay.count(), 2000);
    EXPECT_LT(delay.count(), 2100) << "a job starts within a few milliseconds of the press";
  }
  // Idle, then a job whose first pause is cut short by the stop.
  worker.PressGo();
  // Lands within the first one-second pause. Sitting that pause out would take about 900 ms more,
  // well over the 100 ms allowed below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto stopping = Steady::now();
  worker.Stop();
  EXPECT_TRUE(worker.Join(1000));
  EXPECT_LT(Steady::now() - stopping, std::chrono::milliseconds(100));
  // Both texts belong to the first job: 'start config setting' and 'config setting ok'.
  EXPECT_EQ(panel.shows().size(), 2u) << "nothing shown by the stopped job";
}

}  // namespace
}  // namespace quellmark

// Where a job's identifier comes from, as quellmark-cli run meets it: the counter never below the
// record, the top of the range, a repeat only when asked for, and none spent on a port that
// cannot be opened.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs/production/IdentifierCounter.h"
#include "jobs/production/Identifiers.h"
#include "record/ProductionRecord.h"
#include "settings/AccessCodes.h"
#include "settings/BenchSettings.h"
#include "settings/DeviceSettings.h"
#include "settings/FileAccess.h"
#include "sim/PtyBoard.h"
#include "support/Frames.h"
#include "support/Invariant.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;
using test::ChildProcess;

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class IdentifierTest : public ::testing::Test {
 protected:
  void Settings(int device_id) {
    std::ofstream(dir_ / "qmComConfig") << "[Quellmark]\nbaudrate=9600\nDeviceId=" << device_id
                                        << "\nfun_89=" << kDeviceIdAccessCode << "\n";
  }

  // One configuration-only job on a new board; its exit code, output, and what the board got.
  struct Run {
    int exit = -1;
    std::string out;
    std::vector<int> ids;
    std::size_t frames = 0;
  };
  // In `folder` when given, else in the test's folder.
  Run RunJob(std::vector<std::string> extra = {}, const std::filesystem::path& folder = {}) {
    SimOptions options;
    options.firmware_rate = 128000;
    boards_.push_back(std::make_unique<PtyBoard>(options));
    EXPECT_TRUE(boards_.back()->Start());
    std::vector<std::string> args{QUELLMARK_CLI_BINARY, "run", "--only-config", "--port",
                                  boards_.back()->port_name()};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildProcess cli(args, (folder.empty() ? dir_.path() : folder).string(), true);
    Run run;
    run.out = cli.ReadAll();
    run.exit = ExitCode(cli.Wait());
    const auto frames = boards_.back()->WithBoard([](SimBoard& b) { return b.frames(); });
    run.ids = test::IdentifiersIn(frames);
    run.frames = frames.size();
    return run;
  }

  void CheckInvariant() {
    std::vector<std::vector<int>> received;
    for (auto& b : boards_) {
      received.push_back(test::IdentifiersIn(b->WithBoard([](SimBoard& s) { return s.frames(); })));
    }
    test::CheckIdentifierInvariant(ProductionRecord(dir_ / kRecordFileName), received);
  }

  test::TempDir dir_;
  std::vector<std::unique_ptr<PtyBoard>> boards_;
};

TEST_F(IdentifierTest, TheCounterNeverStandsBelowTheRecordAndStopsAtTheTop) {
  Settings(65534);
  EXPECT_EQ(RunJob().ids, std::vector<int>{65534});
  EXPECT_EQ(RunJob().ids, std::vector<int>{65535});
  // No identifier is left: red before the board is touched (no frame at all), nothing wraps to 0.
  const Run top = RunJob();
  EXPECT_EQ(top.exit, 1);
  EXPECT_EQ(top.frames, 0u) << top.out;
  EXPECT_NE(top.out.find("no DeviceId left"), std::string::npos) << top.out;
  // A settings file reset to its defaults is said, and not used.
  Settings(1);
  const Run reset = RunJob();
  EXPECT_TRUE(reset.ids.empty()) << reset.out;
  EXPECT_NE(reset.out.find("DeviceId 1 stands below the identifiers this folder's record holds"),
            std::string::npos)
      << reset.out;
  CheckInvariant();
}

TEST_F(IdentifierTest, ARepeatOnlyWhenAskedForAndRecordedAsOne) {
  Settings(120);
  for (int i = 0; i < 3; ++i) {  // 120, 121, 122
    const Run run = RunJob();
    ASSERT_EQ(run.exit, 0) << run.out;
  }
  const Run refused = RunJob({"--set", "DeviceId=120"});
  EXPECT_EQ(refused.exit, 2);
  EXPECT_EQ(refused.frames, 0u);
  EXPECT_NE(refused.out.find("DeviceId 120 went to a board on "), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("--reuse-id"), std::string::npos) << refused.out;

  const Run repeat = RunJob({"--set", "DeviceId=120", "--reuse-id"});
  EXPECT_EQ(repeat.exit, 0) << repeat.out;
  EXPECT_EQ(repeat.ids, std::vector<int>{120});
  // The status says which identifier the board took.
  EXPECT_NE(repeat.out.find("start config setting. DeviceId 120\n"), std::string::npos)
      << repeat.out;
  // Afterwards the counter stands above the highest identifier given out again.
  EXPECT_EQ(RunJob().ids, std::vector<int>{123});
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 5u);
  EXPECT_EQ(rows.Get(3, "device_id"), "120");
  EXPECT_EQ(rows.Get(3, "id_note").value_or("").rfind("repeat: DeviceId 120 went to a board", 0),
            0u)
      << rows.Get(3, "id_note").value_or("");
  // A jump ahead is no repeat.
  EXPECT_EQ(RunJob({"--set", "DeviceId=200"}).ids, std::vector<int>{200});
  EXPECT_EQ(RunJob().ids, std::vector<int>{201});
}

// Two benches on one PC are told apart by their names ([Bench] station) in the record.
TEST_F(IdentifierTest, TheBenchNameGoesIntoTheRowsAndTheLedger) {
  Settings(10);
  std::ofstream(dir_ / "qmComConfig", std::ios::app) << "[Bench]\nstation= bench-7 \n";
  ASSERT_EQ(RunJob().exit, 0);
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "station"), "bench-7");
  EXPECT_EQ(rows.Get(0, "uid").value_or("").rfind("bench-7/", 0), 0u);
  RecordTable ledger;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).ReadLedger(ledger), "");
  EXPECT_EQ(ledger.Get(0, "station"), "bench-7");
}

// A port that cannot be opened at all (a typo, an adapter pulled) ends the job at once, refused:
// no board heard a byte of it.
TEST_F(IdentifierTest, APortThatCannotBeOpenedEndsAtOnceAndSpendsNoIdentifier) {
  Settings(300);
  for (const char* port : {"ttyQUELLMARKNONE", "pts/999999"}) {
    const auto start = std::chrono::steady_clock::now();
    ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--only-config", "--port", port},
                     dir_.path().string(), true);
    const std::string out = cli.ReadAll();
    EXPECT_EQ(ExitCode(cli.Wait()), 1) << out;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no search";
    EXPECT_NE(out.find(std::string("cannot open /dev/") + port + " (absent)"), std::string::npos)
        << out;
  }
  // No board heard a byte: refused, never red, in no yield.
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 2u);
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeRefused) << *rows.Get(r, "status");
  }
  ChildProcess summary({QUELLMARK_CLI_BINARY, "records", "--summary"}, dir_.path().string(), true);
  const std::string counted = summary.ReadAll();
  summary.Wait();
  EXPECT_EQ(counted.find("0.0%"), std::string::npos) << "a refusal counts in no yield:\n"
                                                     << counted;
  // Both identifiers went back: the next board gets 300.
  EXPECT_EQ(RunJob().ids, std::vector<int>{300});
  CheckInvariant();
}

// The floor of an identifier asked for is the highest of the record and the settings file: a
// folder without a record whose settings file counts at 500 may have handed out 5 already.
TEST_F(IdentifierTest, AnIdentifierBelowTheSettingsFilesCounterIsARepeat) {
  Settings(500);
  ChildProcess bench({QUELLMARK_CLI_BINARY, "bench", "--only-config", "--port", "ttyQUELLMARKNONE",
                      "--rounds", "1", "--set", "DeviceId=5"},
                     dir_.path().string(), true);
  const std::string refused = bench.ReadAll();
  EXPECT_EQ(ExitCode(bench.Wait()), 2) << refused;
  EXPECT_NE(refused.find("stands below 500"), std::string::npos) << refused;
  // A run takes it only when told that it is a repeat, and the counter stays where it stood.
  const Run asked = RunJob({"--set", "DeviceId=5"});
  EXPECT_EQ(asked.exit, 2) << asked.out;
  EXPECT_NE(asked.out.find("--reuse-id programs it anyway"), std::string::npos) << asked.out;
  EXPECT_TRUE(asked.ids.empty());
  const Run repeat = RunJob({"--set", "DeviceId=5", "--reuse-id"});
  EXPECT_EQ(repeat.exit, 0) << repeat.out;
  EXPECT_EQ(repeat.ids, std::vector<int>{5});
  EXPECT_EQ(RunJob().ids, std::vector<int>{500});
  CheckInvariant();
}

// A folder copied without a line counts on its own beside the one it came from: it hands out no
// identifier until told that this is the bench now, and the record and the settings file note the
// move. The settings file alone, copied into a new folder (the bench set up "like that one"),
// counts from the same DeviceId too, and is known by the home it names.
TEST_F(IdentifierTest, ACopiedFolderHandsOutNothingUntilToldItIsTheBench) {
  Settings(100);
  EXPECT_EQ(RunJob().ids, std::vector<int>{100});
  EXPECT_EQ(ReadBenchSettings(dir_ / "qmComConfig").home_folder,
            std::filesystem::weakly_canonical(dir_.path()).string());
  const struct {
    const char* what;
    bool whole_folder;
    const char* said;
  } cases[] = {
      {"the whole folder", true, "this folder's record was made on"},
      {"the settings file alone", false, "this folder's settings file names its counter's home"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir copy;
    if (c.whole_folder) {
      std::filesystem::copy(dir_.path(), copy.path(),
                            std::filesystem::copy_options::recursive |
                                std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(copy / kCounterLockFileName);
    } else {
      std::filesystem::copy_file(dir_ / "qmComConfig", copy / "qmComConfig");
    }
    const Run refused = RunJob({}, copy.path());
    EXPECT_EQ(refused.exit, 1) << refused.out;
    EXPECT_TRUE(refused.ids.empty());
    EXPECT_NE(refused.out.find(c.said), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("--moved-here"), std::string::npos) << refused.out;
    {
      // While a Quellmark runs in the folder it came from, on this computer, the copy cannot be
      // that bench: both would hand out the same DeviceIds at once.
      std::string why;
      bool held = false;
      const auto running = FileLock::TryAcquire(dir_ / kCounterLockFileName, why, held);
      ASSERT_TRUE(running) << why;
      const Run live = RunJob({"--moved-here"}, copy.path());
      EXPECT_EQ(live.exit, 1) << live.out;
      EXPECT_TRUE(live.ids.empty());
      EXPECT_NE(live.out.find("the folder it came from is in use on this computer"),
                std::string::npos)
          << live.out;
    }
    const Run moved = RunJob({"--moved-here"}, copy.path());
    EXPECT_EQ(moved.exit, 0) << moved.out;
    EXPECT_EQ(moved.ids, std::vector<int>{101}) << moved.out;
    // Once moved, the copy is the bench: no word needed any more.
    const Run again = RunJob({}, copy.path());
    EXPECT_EQ(again.exit, 0) << again.out;
    EXPECT_EQ(again.ids, std::vector<int>{102});
    std::optional<FolderHome> home;
    ASSERT_EQ(ProductionRecord(copy / kRecordFileName).ReadHome(home), "");
    ASSERT_TRUE(home);
    const std::string here = std::filesystem::weakly_canonical(copy.path()).string();
    EXPECT_EQ(home->folder, here);
    EXPECT_EQ(ReadBenchSettings(copy / "qmComConfig").home_folder, here);
  }
  // The bench it came from goes on, never asked.
  const Run original = RunJob();
  EXPECT_EQ(original.exit, 0) << original.out;
  EXPECT_EQ(original.ids, std::vector<int>{101});
}

// The windows ask the question (the same engine under every front end): no, and the copy hands
// out nothing; yes, and it is the bench from then on.
TEST_F(IdentifierTest, TheWindowsAskWhetherACopiedFolderIsTheBench) {
  Settings(100);
  EXPECT_EQ(RunJob().ids, std::vector<int>{100});
  test::TempDir copy;
  std::filesystem::copy(
      dir_.path(), copy.path(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "yes" : "no");
    Folder setup(FolderUse::kJobs, copy / "qmComConfig");
    std::vector<std::string> questions;
    setup.PrepareJobs([&](const std::string& q) {
      questions.push_back(q);
      return answer;
    });
    ASSERT_EQ(setup.counter_problem(), "");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(std::filesystem::weakly_canonical(dir_.path()).string()),
              std::string::npos)
        << questions[0];
    EXPECT_NE(questions[0].find("Is this the bench now?"), std::string::npos) << questions[0];
    EXPECT_EQ(setup.problem().empty(), answer) << setup.problem();
    ASSERT_TRUE(setup.ids());
    std::string why;
    const auto taken = setup.ids()->Reserve({.job_uid = "j",
                                             .station = "s",
                                             .port = "p",
                                             .wanted = std::nullopt,
                                             .reuse_allowed = false,
                                             .floor = 0},
                                            why);
    EXPECT_EQ(taken.has_value(), answer) << why;
    if (taken) setup.ids()->SettleUnsent("j", *taken, "s");
  }
  // Asked once: the copy is the bench now.
  Folder setup(FolderUse::kJobs, copy / "qmComConfig");
  bool asked = false;
  setup.PrepareJobs([&](const std::string&) {
    asked = true;
    return false;
  });
  EXPECT_FALSE(asked);
  EXPECT_EQ(setup.problem(), "");
}

// An edit made to the settings file while a bench runs is written over by the bench's next save
// of its counter: never without a word.
TEST_F(IdentifierTest, AnEditOfTheSettingsFileWhileABenchRunsIsNotLostSilently) {
  Settings(100);
  SimOptions options;
  options.firmware_rate = 128000;
  boards_.push_back(std::make_unique<PtyBoard>(options));
  ASSERT_TRUE(boards_.back()->Start());
  // The bench is held up after taking its identifier, before it saves the counter.
  ::setenv("QUELLMARK_PAUSE_AT", "id.reserved:3000", 1);
  ChildProcess bench({QUELLMARK_CLI_BINARY, "bench", "--only-config", "--rounds", "1", "--port",
                      boards_.back()->port_name()},
                     dir_.path().string(), true);
  ::unsetenv("QUELLMARK_PAUSE_AT");
  const ProductionRecord record(dir_ / kRecordFileName);
  RecordTable ledger;
  for (int i = 0; i < 200 && ledger.rows.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ledger = {};
    record.ReadLedger(ledger);
  }
  ASSERT_FALSE(ledger.rows.empty()) << "the bench took no identifier";
  std::ofstream(dir_ / "qmComConfig")
      << "[Quellmark]\nbaudrate=9600\nDeviceId=100\nfun_89=" << kDeviceIdAccessCode
      << "\ntank_height=1234\n";
  const std::string out = bench.ReadAll();
  EXPECT_EQ(ExitCode(bench.Wait()), 0) << out;
  EXPECT_NE(out.find("qmComConfig was edited while the bench ran (tank_height)"), std::string::npos)
      << out;
  EXPECT_NE(DeviceSettings(dir_ / "qmComConfig").values().tank_height, 1234)
      << "written over, as said";
}

// The counter's lock file removed while a job holds an identifier: the next process takes the
// counter, but what the running job took is not its to settle, at either moment the job can be
// held up (the identifier taken and not yet counted in the settings file; acknowledged by its
// board and its row not yet written), whether `run` or a bench's round holds it.
TEST_F(IdentifierTest, ALockFileRemovedUnderARunningJobSettlesNothingOfIt) {
  const struct {
    const char* pause;
    const char* state;  // the running job's entry while it is held up
    bool bench;         // the first process is a bench
  } cases[] = {{"id.reserved", kLedgerTaken, false},
               {"row.before", kIdProgrammed, false},
               {"id.reserved", kLedgerTaken, true},
               {"row.before", kIdProgrammed, true}};
  int checked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pause) + (c.bench ? " under a bench" : " under run"));
    test::TempDir dir;
    std::ofstream(dir / "qmComConfig")
        << "[Quellmark]\nbaudrate=9600\nDeviceId=100\nfun_89=" << kDeviceIdAccessCode << "\n";
    std::vector<std::unique_ptr<PtyBoard>> boards;
    const auto board = [&boards] {
      SimOptions options;
      options.firmware_rate = 128000;
      boards.push_back(std::make_unique<PtyBoard>(options));
      EXPECT_TRUE(boards.back()->Start());
      return boards.back()->port_name();
    };
    const auto run = [&dir](const std::string& port) {
      return std::make_unique<ChildProcess>(
          std::vector<std::string>{QUELLMARK_CLI_BINARY, "run", "--only-config", "--port", port},
          dir.path().string(), true);
    };
    const std::string pause = std::string(c.pause) + ":6000";
    ::setenv("QUELLMARK_PAUSE_AT", pause.c_str(), 1);
    auto first = c.bench
                     ? std::make_unique<ChildProcess>(
                           std::vector<std::string>{QUELLMARK_CLI_BINARY, "bench", "--only-config",
                                                    "--rounds", "1", "--port", board()},
                           dir.path().string(), true)
                     : run(board());
    ::unsetenv("QUELLMARK_PAUSE_AT");
    const ProductionRecord record(dir / kRecordFileName);
    RecordTable ledger;
    for (int i = 0; i < 200; ++i) {
      ledger = {};
      if (record.ReadLedger(ledger).empty() && ledger.Get(0, "state") == c.state) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ledger.Get(0, "state"), c.state) << "the first job did not get there";

    std::filesystem::remove(dir / kCounterLockFileName);
    auto second = run(board());
    const std::string second_out = second->ReadAll();
    EXPECT_EQ(ExitCode(second->Wait()), 0) << second_out;
    EXPECT_EQ(second_out.find("settled"), std::string::npos) << second_out;
    const std::string first_out = first->ReadAll();
    EXPECT_EQ(ExitCode(first->Wait()), 0) << first_out;
    EXPECT_EQ(first_out.find("not recorded"), std::string::npos) << first_out;

    std::vector<std::vector<int>> received;
    for (auto& b : boards) {
      received.push_back(test::IdentifiersIn(b->WithBoard([](SimBoard& s) { return s.frames(); })));
    }
    EXPECT_EQ(received, (std::vector<std::vector<int>>{{100}, {101}}));
    checked += test::CheckIdentifierInvariant(record, received).identifiers;
    RecordTable rows;
    ASSERT_EQ(record.Read({}, rows), "");
    ASSERT_EQ(rows.rows.size(), 2u);
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
      EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeGreen) << *rows.Get(r, "uid");
    }
  }
  std::cout << "lock file removed: " << checked << " identifiers checked\n";
}

// An entry of the ledger only moves forward: taken, sending, then programmed or a gap; one that
// went back is never revived, and a settled one stays as it was.
TEST(LedgerTest, AnEntryOnlyMovesForward) {
  test::TempDir dir;
  const ProductionRecord record(dir / kRecordFileName);
  const auto take = [&](const std::string& job) {
    std::optional<std::uint16_t> id;
    std::optional<HeldIdentifier> held;
    IdentifierTake take;
    take.job_uid = job;
    take.station = "s";
    take.port = "p";
    EXPECT_EQ(record.TakeFolderIdentifier(take, id, held), "");
    return id.value_or(0);
  };
  const auto state_of = [&](const std::string& job) {
    RecordTable ledger;
    EXPECT_EQ(record.ReadLedger(ledger), "");
    for (std::size_t r = 0; r < ledger.rows.size(); ++r) {
      if (ledger.Get(r, "job_uid") == job) return *ledger.Get(r, "state");
    }
    return std::string("none");
  };
  // Returned: never sent afterwards.
  const std::uint16_t back = take("a");
  ASSERT_EQ(record.SettleUnsent("a", back, "s"), "");
  EXPECT_NE(record.MarkIdentifier("a", back, kLedgerSending), "");
  EXPECT_EQ(state_of("a"), kLedgerReturned);
  // Programmed only after it went out; a programmed one is no gap afterwards.
  const std::uint16_t id = take("b");
  EXPECT_NE(record.MarkIdentifier("b", id, kIdProgrammed), "") << "not sent yet";
  EXPECT_EQ(record.MarkIdentifier("b", id, kLedgerSending), "");
  EXPECT_EQ(record.MarkIdentifier("b", id, kIdProgrammed), "");
  EXPECT_EQ(record.MarkIdentifier("b", id, kIdProgrammed), "") << "the same state again";
  const std::string refused = record.MarkIdentifier("b", id, kIdGap);
  EXPECT_NE(refused.find("programmed"), std::string::npos) << refused;
  EXPECT_EQ(state_of("b"), kIdProgrammed);
}

}  // namespace
}  // namespace quellmark

namespace quellmark {
namespace {

// The question of a repeat tells the operator's local time of the earlier job.
TEST(HeldTextTest, SaysWhenInLocalTime) {
  const char* before = std::getenv("TZ");
  const std::string saved = before ? before : "";
  ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  ::tzset();
  const std::string text =
      HeldText(120, {.row = 3, .when = "2026-12-16T23:14:05.000Z", .state = kIdProgrammed});
  if (before) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  EXPECT_EQ(text, "DeviceId 120 went to a board on 2026-12-17 at 01:14 (row 3)");
}

}  // namespace
}  // namespace quellmark

namespace quellmark {
namespace {

// A port remembers where its last green board answered, through restarts, because the record
// does: the next job's search starts there (the event log shows the rates tried).
TEST(RememberedRatesTest, TheNextJobOnAPortStartsWhereItsLastBoardAnswered) {
  test::TempDir dir;
  std::ofstream(dir / "qmComConfig")
      << "[Quellmark]\nbaudrate=9600\nDeviceId=7\nfun_log=" << kLogAccessCode << "\n";
  SimOptions options;
  options.firmware_rate = 57600;  // third in the search order
  options.new_board_after_ping = true;
  PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  for (int job = 0; job < 2; ++job) {
    ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--only-config", "--port", board.port_name()},
                     dir.path().string(), true);
    const std::string out = cli.ReadAll();
    ASSERT_EQ(ExitCode(cli.Wait()), 0) << out;
  }
  std::ifstream log(dir / "log");
  std::vector<std::string> tried;
  for (std::string line; std::getline(log, line);) {
    const auto at = line.find("config->baudrate:");
    if (at != std::string::npos) tried.push_back(line.substr(at));
  }
  const std::vector<std::string> expected = {
      "config->baudrate:128000 try\r", "config->baudrate:115200 try\r",
      "config->baudrate:57600 try\r",  "config->baudrate:57600 ok\r",
      "config->baudrate:57600 try\r",  "config->baudrate:57600 ok\r"};
  EXPECT_EQ(tried, expected);
}

}  // namespace
}  // namespace quellmark

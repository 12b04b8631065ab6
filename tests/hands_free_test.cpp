// quellmark-cli bench --hands-free against simulated boards whose sockets an operator's hands
// fill and empty (SimOptions' presence): each slot starts when a board is put in and waits for it
// to be taken out after its job. Checked against what every board put in received: one
// identifier each, never one programmed twice, a board left in or jiggled never touched again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "record/ProductionRecord.h"
#include "settings/AccessCodes.h"
#include "settings/DeviceSettings.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;
using test::ChildProcess;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 115200;
constexpr int kFirstId = 300;

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The identifiers each board put in a socket received (the first board, then one per swap).
std::vector<std::vector<int>> IdsPerBoard(PtyBoard& board) {
  return board.WithBoard([](SimBoard& b) {
    std::vector<std::vector<int>> all;
    const auto& frames = b.frames();
    const auto& starts = b.board_starts();
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : frames.size();
      all.push_back(test::IdentifiersIn(std::vector<std::string>(
          frames.begin() + static_cast<std::ptrdiff_t>(starts[i]),
          frames.begin() + static_cast<std::ptrdiff_t>(end))));
    }
    return all;
  });
}

class HandsFreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "qmComConfig") << "[Quellmark]\nbaudrate=9600\nDeviceId=" << kFirstId
                                        << "\nfun_89=" << kDeviceIdAccessCode << "\n";
    test::WriteFile(dir_ / "Zkeb.dll", "BRQ");
    std::string image(600, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13 + 5);
    test::WriteFile(dir_ / "ZK900.zkhw", image);
  }

  // A board in its boot loader, put in at the start; `set` gives its presence.
  PtyBoard& AddBoard(const std::function<void(SimOptions&)>& set) {
    SimOptions options;
    options.start_in_boot_loader = true;
    options.boot_rate = kRate;
    options.firmware_rate = kRate;
    options.boot_request = {'B', 'R', 'Q'};
    set(options);
    boards_.push_back(std::make_unique<PtyBoard>(options));
    EXPECT_TRUE(boards_.back()->Start());
    return *boards_.back();
  }

  std::unique_ptr<ChildProcess> Start() {
    std::vector<std::string> args{QUELLMARK_CLI_BINARY, "bench", "--hands-free"};
    for (const auto& b : boards_) {
      args.push_back("--port");
      args.push_back(b->port_name());
    }
    return std::make_unique<ChildProcess>(args, dir_.path().string(), true);
  }

  // Reads the bench's lines until `jobs` jobs have ended (a summary row each); `said` keeps them.
  // `each`, when given, is told each job's row as it comes.
  static bool ReadJobs(ChildProcess& bench, int jobs, std::string& said,
                       const std::function<void(const std::string& row)>& each = nullptr) {
    static const std::regex row("^pts/[0-9]+ +(green|red|stopped|refused|killed) .*");
    for (int ended = 0; ended < jobs;) {
      std::string line;
      if (!bench.ReadLine(line)) return false;
      said += line + "\n";
      if (!std::regex_match(line, row)) continue;
      ++ended;
      if (each) each(line);
    }
    return true;
  }
  // Reads the bench's lines until one begins with `prefix` (true), or its output ends.
  static bool ReadTo(ChildProcess& bench, const std::string& prefix, std::string& said) {
    for (std::string line; bench.ReadLine(line);) {
      said += line + "\n";
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Waits until every socket is empty for good (the boards' last jobs done and taken out).
  bool AllOut(std::chrono::seconds limit) {
    const auto deadline = Steady::now() + limit;
    for (;;) {
      bool out = true;
      for (auto& b : boards_) out = out && !b->WithBoard([](SimBoard& s) { return s.present(); });
      if (out) return true;
      if (Steady::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  RecordTable Rows() {
    RecordTable table;
    EXPECT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, table), "");
    return table;
  }

  test::TempDir dir_;
  std::vector<std::unique_ptr<PtyBoard>> boards_;
};

// Four slots, three boards each, taken out and put in at random times: every board put in is
// programmed once, with an identifier of its own, and its row is there once.
TEST_F(HandsFreeTest, FourSlotsThreeBoardsEachAreEachProgrammedOnce) {
  for (int i = 0; i < 4; ++i) {
    AddBoard([i](SimOptions& o) {
      o.stay_ms = 100 + 200 * i;
      o.out_min_ms = 1500;
      o.out_max_ms = 3500;
      o.swap_seed = 17 + static_cast<unsigned>(i);
      o.last_board = 3;
    });
  }
  auto bench = Start();
  std::string said;
  ASSERT_TRUE(ReadJobs(*bench, 12, said)) << said;
  ASSERT_TRUE(AllOut(std::chrono::seconds(60))) << said;
  bench->Signal(SIGINT);
  said += bench->ReadAll();
  EXPECT_EQ(ExitCode(bench->Wait()), 0) << said;
  EXPECT_NE(said.find("hands-free: 12 boards, 12 green"), std::string::npos) << said;
  EXPECT_NE(said.find("take the board out"), std::string::npos) << said;

  std::set<int> ids;
  for (auto& b : boards_) {
    const auto per_board = IdsPerBoard(*b);
    ASSERT_EQ(per_board.size(), 3u);
    for (const auto& got : per_board) {
      ASSERT_EQ(got.size(), 1u) << "a board put in is programmed once";
      ids.insert(got[0]);
    }
    EXPECT_EQ(b->WithBoard([](SimBoard& s) { return s.transfers_completed(); }), 3);
  }
  EXPECT_EQ(ids.size(), 12u) << "an identifier went to two boards";
  EXPECT_EQ(*ids.begin(), kFirstId);
  EXPECT_EQ(*ids.rbegin(), kFirstId + 11);
  const RecordTable rows = Rows();
  ASSERT_EQ(rows.rows.size(), 12u);
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    EXPECT_EQ(rows.Get(r, "outcome"), std::optional<std::string>(kOutcomeGreen));
    EXPECT_EQ(ids.count(std::stoi(rows.Get(r, "device_id").value_or("-1"))), 1u);
  }
  // The settings file holds the next identifier and the versions the boards answered with.
  const DeviceSettings settings(dir_ / "qmComConfig");
  EXPECT_EQ(settings.values().DeviceId, kFirstId + 12);
  EXPECT_EQ(settings.values().hw_version, 3);
  EXPECT_EQ(settings.values().soft_version, 12);
}

// A board left in its socket for 30 s after its job, and jiggled there meanwhile, is not
// touched again, while the slot beside it goes on through its boards; its tile says to take it
// out all along.
TEST_F(HandsFreeTest, ABoardLeftInOrJiggledIsNeverProgrammedAgain) {
  PtyBoard& left = AddBoard([](SimOptions& o) { o.stay_ms = -1; });
  AddBoard([](SimOptions& o) {
    o.stay_ms = 200;
    o.out_min_ms = 1500;
    o.out_max_ms = 2500;
    o.last_board = 3;
  });
  auto bench = Start();
  std::string said;
  std::optional<Steady::time_point> left_done;
  ASSERT_TRUE(ReadJobs(*bench, 3, said, [&](const std::string& row) {
    if (row.rfind(left.port_name() + " ", 0) == 0) {
      left_done = Steady::now();
      // Out of its socket for a moment and back: the same board, which the slot must not take
      // for a new one.
      left.Jiggle(std::chrono::milliseconds(300));
    }
  })) << said;
  ASSERT_TRUE(left_done) << said;
  // The other slot's boards keep coming meanwhile; the board left in is watched for 30 s.
  std::this_thread::sleep_until(*left_done + std::chrono::seconds(30));
  bench->Signal(SIGINT);
  said += bench->ReadAll();
  EXPECT_EQ(ExitCode(bench->Wait()), 0) << said;
  const auto left_ids = IdsPerBoard(left);
  ASSERT_EQ(left_ids.size(), 1u) << "the jiggled board is the same board";
  EXPECT_EQ(left_ids[0].size(), 1u) << "programmed once: " << said;
  EXPECT_EQ(left.WithBoard([](SimBoard& s) { return s.transfers_completed(); }), 1);
  EXPECT_NE(said.find("hands-free: 4 boards, 4 green"), std::string::npos) << said;
  const std::string take_out = left.port_name() + ": take the board out";
  EXPECT_NE(said.find(take_out), std::string::npos) << said;
  EXPECT_EQ(said.find(left.port_name() + ": waiting for a board", said.find(take_out)),
            std::string::npos)
      << "the slot re-armed with its board still in: " << said;
  EXPECT_EQ(Rows().rows.size(), 4u);
}

// A red board is taken out and the next one put in: the slot starts it as any other. An adapter
// pulled while its slot waits, and one pulled in the middle of a job: the job ends red as it
// does today, each tile says so, and nothing else starts there.
TEST_F(HandsFreeTest, ARedBoardIsSwappedAndPulledAdaptersAreSaid) {
  PtyBoard& swapped = AddBoard([](SimOptions& o) {
    o.can_block = 2;  // the first board cancels its update
    o.faults_on_board = 1;
  });
  PtyBoard& pulled_in_job = AddBoard([](SimOptions& o) { o.vanish_at_block = 2; });
  PtyBoard& pulled_waiting = AddBoard([](SimOptions& o) {
    o.stay_ms = 200;
    o.out_min_ms = 60000;  // the socket stays empty
    o.out_max_ms = 60000;
  });
  auto bench = Start();
  std::string said;
  std::vector<std::string> ended;
  ASSERT_TRUE(ReadJobs(*bench, 4, said, [&](const std::string& row) {
    ended.push_back(row);
    // The red board is taken out as its tile asks, and the next one put in.
    if (row.rfind(swapped.port_name() + " ", 0) == 0 && ended.size() < 4 &&
        row.find(" red ") != std::string::npos) {
      swapped.Swap(std::chrono::milliseconds(1500));
    }
    // Once its board is out, the third slot's adapter is pulled while the slot waits.
    if (row.rfind(pulled_waiting.port_name() + " ", 0) == 0) {
      std::thread([&pulled_waiting] {
        while (pulled_waiting.WithBoard([](SimBoard& s) { return s.present(); })) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pulled_waiting.Pull();
      }).detach();
    }
  })) << said;
  // Both pulled ports are said on their lines before the bench is stopped.
  for (PtyBoard* board : {&pulled_in_job, &pulled_waiting}) {
    const std::string waiting = board->port_name() + ": waiting for a board: ";
    if (said.find(waiting) == std::string::npos) ReadTo(*bench, waiting, said);
    EXPECT_NE(said.find(waiting), std::string::npos) << said;
  }
  bench->Signal(SIGINT);
  said += bench->ReadAll();
  EXPECT_EQ(ExitCode(bench->Wait()), 1) << "red boards: " << said;

  const auto first = [&](const PtyBoard& b) {
    for (const auto& row : ended) {
      if (row.rfind(b.port_name() + " ", 0) == 0) return row;
    }
    return std::string();
  };
  EXPECT_NE(first(swapped).find(" red "), std::string::npos) << said;
  EXPECT_NE(first(pulled_in_job).find(" red "), std::string::npos) << said;
  EXPECT_NE(first(pulled_waiting).find(" green "), std::string::npos) << said;
  // The swapped slot's second board: green, with an identifier of its own.
  const auto per_board = IdsPerBoard(swapped);
  ASSERT_EQ(per_board.size(), 2u);
  EXPECT_TRUE(per_board[0].empty()) << "the red board never got as far as its identifier";
  ASSERT_EQ(per_board[1].size(), 1u);
  EXPECT_EQ(swapped.WithBoard([](SimBoard& s) { return s.transfers_completed(); }), 1);
  EXPECT_EQ(Rows().rows.size(), 4u) << said;
}

}  // namespace
}  // namespace quellmark

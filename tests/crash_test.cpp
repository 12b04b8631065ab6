// Identifiers through any crash: quellmark-cli run and bench are killed at each named crash point
// on the way from reserving an identifier to its row, started again, and the invariant is checked
// against what the simulated boards acknowledged.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "record/ProductionRecord.h"
#include "settings/AccessCodes.h"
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

// Boards whose firmware answers at the first rate of the search.
std::unique_ptr<PtyBoard> NewBoard() {
  SimOptions options;
  options.firmware_rate = 128000;
  auto board = std::make_unique<PtyBoard>(options);
  EXPECT_TRUE(board->Start());
  return board;
}

std::vector<int> Acknowledged(PtyBoard& board) {
  return test::IdentifiersIn(board.WithBoard([](SimBoard& b) { return b.frames(); }));
}

// Runs quellmark-cli in `dir` on new boards (one for run, two for bench); with `crash_at`, the
// program is to kill itself there. Returns its wait status.
int RunOnNewBoards(const std::filesystem::path& dir, const std::string& command,
                   const std::string& crash_at, std::vector<std::unique_ptr<PtyBoard>>& boards,
                   std::string& out) {
  std::vector<std::string> args{QUELLMARK_CLI_BINARY, command, "--only-config"};
  const int count = command == "bench" ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    boards.push_back(NewBoard());
    args.push_back("--port");
    args.push_back(boards.back()->port_name());
  }
  if (command == "bench") {
    args.push_back("--rounds");
    args.push_back("1");
  }
  if (!crash_at.empty()) ::setenv("QUELLMARK_CRASH_AT", crash_at.c_str(), 1);
  ChildProcess child(args, dir.string(), true);
  ::unsetenv("QUELLMARK_CRASH_AT");
  out = child.ReadAll();
  return child.Wait();
}

TEST(CrashPointTest, EveryIdentifierAccountedForAfterAKillAtEachPoint) {
  const char* kPoints[] = {"id.reserved",   "id.counter-saved", "id.sending", "id.acked",
                           "id.programmed", "row.before",       "row.written"};
  int killed = 0;
  int identifiers = 0;
  for (const char* command : {"run", "bench"}) {
    for (const char* point : kPoints) {
      SCOPED_TRACE(std::string(command) + " killed at " + point);
      test::TempDir dir;
      std::ofstream(dir / "qmComConfig")
          << "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=" << kDeviceIdAccessCode << "\n";
      std::vector<std::unique_ptr<PtyBoard>> boards;
      std::string out;
      const int crashed = RunOnNewBoards(dir.path(), command, point, boards, out);
      ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGKILL)
          << "the point was not reached: " << out;
      ++killed;
      // Started again: it settles what the killed one left and programs new boards.
      const int again = RunOnNewBoards(dir.path(), command, "", boards, out);
      ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << out;
      std::vector<std::vector<int>> received;
      for (auto& board : boards) received.push_back(Acknowledged(*board));
      for (std::size_t b = received.size() - (command == std::string("bench") ? 2 : 1);
           b < received.size(); ++b) {
        EXPECT_EQ(received[b].size(), 1u) << "the boards after the restart are programmed";
      }
      identifiers +=
          test::CheckIdentifierInvariant(ProductionRecord(dir / kRecordFileName), received)
              .identifiers;
    }
  }
  std::cout << "crash points: " << killed << " kills covered, " << identifiers
            << " identifiers checked\n";
  EXPECT_EQ(killed, 2 * static_cast<int>(std::size(kPoints)));
  EXPECT_GT(identifiers, killed);
}

}  // namespace
}  // namespace quellmark

namespace quellmark {
namespace {

// What `quellmark-cli records` with `args` prints in `dir`.
std::string Records(const test::TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {QUELLMARK_CLI_BINARY, "records"});
  ChildProcess cli(args, dir.path().string(), true);
  std::string text = cli.ReadAll();
  EXPECT_EQ(cli.Wait(), 0) << text;
  return text;
}

// A job killed while its identifier was on its way: the board may hold it, so the identifier is
// found wherever a board's history and the gaps are looked for (a row of its own, as a gap).
TEST(CrashPointTest, AnIdentifierThatMayBeOnABoardIsFoundByItsNumberAndAmongTheGaps) {
  test::TempDir dir;
  std::ofstream(dir / "qmComConfig")
      << "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=" << kDeviceIdAccessCode << "\n";
  std::vector<std::unique_ptr<PtyBoard>> boards;
  std::string out;
  const int crashed = RunOnNewBoards(dir.path(), "run", "id.sending", boards, out);
  ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGKILL) << out;
  const int again = RunOnNewBoards(dir.path(), "run", "", boards, out);
  ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << out;
  const std::string board = Records(dir, {"--device-id", "300"});
  EXPECT_NE(board.find("300 (gap)"), std::string::npos) << board;
  EXPECT_NE(board.find("killed"), std::string::npos) << board;
  // Among the gaps: that job alone (the board after it holds 301).
  const std::string gaps = Records(dir, {"--gaps", "--csv"});
  EXPECT_EQ(std::count(gaps.begin(), gaps.end(), '\n'), 2) << gaps;
  EXPECT_NE(gaps.find(",300,gap,"), std::string::npos) << gaps;
  EXPECT_EQ(Acknowledged(*boards.back()), std::vector<int>{301});
  std::cout << "maybe sent: "
            << test::CheckIdentifierInvariant(ProductionRecord(dir / kRecordFileName),
                                              {Acknowledged(*boards[0]), Acknowledged(*boards[1])})
                   .identifiers
            << " identifiers checked\n";
}

// A job killed right after its identifier went out, or after it was entered as programmed: the
// readers show that board at once, before any process starts again in the folder (a row that
// says the process ended in the job), and once the next start has written the row for good, it
// is there once.
TEST(CrashPointTest, AJobKilledWithItsIdentifierOutIsReadAtOnceAndOnce) {
  for (const char* point : {"id.sending", "id.programmed"}) {
    SCOPED_TRACE(point);
    const bool acknowledged = std::string(point) == "id.programmed";
    test::TempDir dir;
    std::ofstream(dir / "qmComConfig")
        << "[Quellmark]\nbaudrate=9600\nDeviceId=300\nfun_89=" << kDeviceIdAccessCode << "\n";
    std::vector<std::unique_ptr<PtyBoard>> boards;
    std::string out;
    const int crashed = RunOnNewBoards(dir.path(), "run", point, boards, out);
    ASSERT_TRUE(WIFSIGNALED(crashed) && WTERMSIG(crashed) == SIGKILL) << out;
      for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start == 0 ? "before the next start" : "after it");
      const std::string board = Records(dir, {"--device-id", "300"});
      EXPECT_NE(board.find(acknowledged ? "300      " : "300 (gap)"), std::string::npos) << board;
      EXPECT_NE(board.find("killed"), std::string::npos) << board;
      const std::string csv = Records(dir, {"--csv", "--device-id", "300"});
      EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << "the header and one row: " << csv;
      EXPECT_EQ(Records(dir, {"--gaps", "--csv"}).find(",300,gap,") != std::string::npos,
                !acknowledged);
      if (start == 0) {
        const int again = RunOnNewBoards(dir.path(), "run", "", boards, out);
        ASSERT_TRUE(WIFEXITED(again) && WEXITSTATUS(again) == 0) << out;
      }
    }
  }
}

}  // namespace
}  // namespace quellmark

// The line under chaos: cycles of benches on a server of their own, working one order, killed at
// the tool's crash points and at random moments, while the line's server is taken back in time
// each way a factory's IT takes it (a dump restored, a physical copy restored, a failover to a
// standby that lacks the last blocks, a bench that joined after the backup and is forgotten in
// the recovery, a bench lost and written off). After each cycle, against what the simulated
// boards received: no identifier on two boards, none untraced, no row lost, no order over its
// quantity. Run by scripts/chaos (QUELLMARK_CHAOS_CYCLES cycles, QUELLMARK_CHAOS_SEED); skipped
// otherwise, as the long sweep runs once, not under every sanitizer.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "record/JobRecord.h"
#include "record/LineTypes.h"
#include "record/ProductionRecord.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/Line.h"
#include "support/LineServer.h"
#include "support/OrderBench.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using test::ChildProcess;
using test::Env;
using test::OrderBench;
using test::Psql;

enum class WayBack { kDump, kPhysicalCopy, kFailover, kLateBench, kWrittenOff };
constexpr WayBack kWaysBack[] = {WayBack::kDump, WayBack::kPhysicalCopy, WayBack::kFailover,
                                 WayBack::kLateBench, WayBack::kWrittenOff};

const char* NameOf(WayBack way) {
  switch (way) {
    case WayBack::kDump:
      return "a dump restored";
    case WayBack::kPhysicalCopy:
      return "a physical copy restored";
    case WayBack::kFailover:
      return "a failover to a lagging standby";
    case WayBack::kLateBench:
      return "a late bench forgotten in the recovery";
    case WayBack::kWrittenOff:
      return "a lost bench written off";
  }
  return "";
}

// Where a bench is killed: the tool's own points (at one of its first passes), or from outside.
const char* const kCrashPoints[] = {
    "line.block-committed", "line.block-stored", "id.reserved", "id.sending",  "id.acked",
    "id.programmed",        "id.counter-saved",  "row.before",  "row.written", "line.sent",
    "order.noted",          "order.taken"};

constexpr int kQuantity = 20;
constexpr const char* kOrder = "WO-CHAOS";

struct Figures {
  int cycles = 0;
  std::map<WayBack, int> ways;
  int benches = 0;
  int boards = 0;                // boards put in a socket that received an identifier
  int ended = 0;                 // boards whose whole job ended
  int point_kills = 0;           // benches killed at a crash point
  int random_kills = 0;          // benches killed from outside at a random moment
  int twice = 0;                 // identifiers on two boards that the line could have known
  int given_again = 0;           // ... that it could not (a late bench's, before it came back)
  int untraced = 0;              // identifiers on a board with no entry on the line, or two rows
  int named_twice = 0;           // ... with a row and beside it a gap the line noted meanwhile
  int rows_lost = 0;             // folders' rows missing on the line
  int over = 0;                  // boards beyond the order's quantity
  int made_while_forgotten = 0;  // ... made by a forgotten bench, counted once it came back
  int to_check = 0;              // boards whose job ended, their bench killed before the row
};

// A board in a socket, as the simulated one saw it: the identifiers it received and whether its
// job ended (the final ping, after which the operator puts in the next board).
struct BoardSeen {
  std::set<int> ids;
  bool ended = false;
  std::string where;  // socket/board
};

// Per socket of a bench, the boards (by their place in board_starts) the operator pulled out
// after the bench was killed in their jobs.
using Pulled = std::map<std::size_t, std::set<std::size_t>>;

std::vector<BoardSeen> BoardsOf(OrderBench& bench, const Pulled& pulled) {
  std::vector<BoardSeen> all;
  for (std::size_t i = 0; i < bench.size(); ++i) {
    const auto found = pulled.find(i);
    bench.board(i).WithBoard([&](sim::SimBoard& b) {
      const auto& frames = b.frames();
      const auto& starts = b.board_starts();
      for (std::size_t s = 0; s < starts.size(); ++s) {
        const bool ended =
            s + 1 < starts.size() && (found == pulled.end() || !found->second.count(s));
        const std::size_t end = s + 1 < starts.size() ? starts[s + 1] : frames.size();
        BoardSeen seen;
        for (const int id : test::IdentifiersIn(
                 std::vector<std::string>(frames.begin() + static_cast<std::ptrdiff_t>(starts[s]),
                                          frames.begin() + static_cast<std::ptrdiff_t>(end)))) {
          seen.ids.insert(id);
        }
        seen.ended = ended;
        if (!Env("QUELLMARK_CHAOS_TRACE").empty()) {
          std::cout << "socket " << i << " board " << s << ":";
          for (std::size_t f = starts[s]; f < end; ++f) std::cout << " " << frames[f].substr(0, 18);
          std::cout << "\n";
        }
        seen.where = std::to_string(i) + "/" + std::to_string(s);
        if (!seen.ids.empty() || ended) all.push_back(seen);
      }
      return 0;
    });
  }
  return all;
}

class Cycle {
 public:
  Cycle(WayBack way, std::mt19937& rng, Figures& figures)
      : way_(way), rng_(rng), figures_(figures) {}

  void Run() {
    const std::string port = std::to_string(test::FreePort());
    const std::string promoted = std::to_string(test::FreePort());
    ASSERT_NE(port, "0");
    ASSERT_NE(promoted, port);
    test::OwnServer server(port, {promoted});
    ASSERT_TRUE(server.Start(kDatabase));
    line_ = "DSN=" + Env("QUELLMARK_TEST_LINE_DSN") + ";Database=" + kDatabase + ";Port=" + port;
    for (const char* name : {"chaos-a", "chaos-b", "chaos-c"}) AddBench(name);
    {
      auto [out, code] = benches_[0]->Cli({"line", "init"});
      ASSERT_EQ(code, 0) << out;
    }
    {
      auto [out, code] = benches_[0]->Cli(
          {"order", "new", kOrder, "--quantity", std::to_string(kQuantity), "--image", "fw.bin"});
      ASSERT_EQ(code, 0) << out;
    }
    const std::vector<std::size_t> known{0, 1, 2};
    ChaosRounds(known, 1);

    // The backup.
    test::TempDir backup;
    const std::string dump = (backup / "line.sql").string();
    switch (way_) {
      case WayBack::kPhysicalCopy:
        ASSERT_TRUE(test::ServerControl({"pair-copy", port}));
        break;
      case WayBack::kFailover:
        ASSERT_TRUE(test::ServerControl({"pair-standby", port}));
        break;
      default:
        ASSERT_TRUE(test::ServerTool("/usr/bin/pg_dump", kDatabase,
                                     {"--clean", "--if-exists", "-f", dump}));
    }
    std::vector<std::size_t> after_backup = known;
    if (way_ == WayBack::kLateBench) {
      AddBench("chaos-late");
      after_backup.push_back(3);
    }
    ChaosRounds(after_backup, 2);

    // A bench the recovery forgets (the late one) or one written off (chaos-c): its green boards
    // since the backup are unknown to the line until it comes back.
    const std::string forgotten = way_ == WayBack::kLateBench    ? "chaos-late"
                                  : way_ == WayBack::kWrittenOff ? "chaos-c"
                                                                 : "";
    const auto greens_of = [&] {
      return std::stoi(Psql(kDatabase, "SELECT count(*) FROM quellmark_jobs WHERE station = '" +
                                           forgotten + "' AND outcome = 'green'")
                           .at(0));
    };
    // Its green boards as its own record has them (some rows may not have reached the line yet).
    if (!forgotten.empty()) {
      RecordTable rows;
      EXPECT_EQ(
          ProductionRecord(benches_[way_ == WayBack::kLateBench ? 3 : 2]->dir() / kRecordFileName)
              .Read({}, rows),
          "");
      for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        forgotten_green_ += rows.Get(r, "outcome") == std::optional<std::string>(kOutcomeGreen);
      }
    }
    // The way back, and the IT person's steps.
    switch (way_) {
      case WayBack::kPhysicalCopy:
        ASSERT_TRUE(test::ServerControl({"pair-restore", port}));
        break;
      case WayBack::kFailover: {
        ASSERT_TRUE(test::ServerControl({"pair-promote", port, promoted}));
        ::setenv("QUELLMARK_TEST_PG_PORT", promoted.c_str(), 1);
        line_ = line_.substr(0, line_.rfind(";Port=")) + ";Port=" + promoted;
        for (auto& bench : benches_) SetLine(*bench);
        break;
      }
      default:
        ASSERT_TRUE(test::ServerTool("/usr/bin/psql", kDatabase, {"-f", dump}));
    }
    if (!forgotten.empty()) forgotten_green_ -= greens_of();
    if (way_ == WayBack::kWrittenOff) {
      // chaos-c cannot come back; the others are recovered, and the lead writes it off above
      // the DeviceId its settings file shows next, once it has been silent for a minute.
      RecoverIn({0, 1});
      Psql(kDatabase,
           "UPDATE quellmark_stations SET updated = to_char(clock_timestamp() - "
           "interval '61 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') WHERE station "
           "= 'chaos-c'");
      auto [out, code] =
          benches_[0]->Cli({"line", "write-off", "chaos-c", "--above", NextShown(*benches_[2])});
      EXPECT_EQ(code, 0) << out;
      EXPECT_NE(out.find("the line runs again"), std::string::npos) << out;
      ChaosRounds({0, 1}, 2);
      // It comes back after all: nothing until line recover in its folder.
      auto [back, back_code] = Round(2);
      EXPECT_EQ(back_code, 1) << back;
      RecoverIn({2});
    } else {
      RecoverIn(known);
      if (way_ == WayBack::kLateBench) {
        // The known benches run on; the line gives some of the late bench's numbers again,
        // unknowingly, until the late bench starts and halts the line.
        ChaosRounds(known, 2);
        auto [out, code] = Round(3);
        EXPECT_EQ(code, 1) << out;
        RecoverIn({3});
      }
    }
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < benches_.size(); ++i) all.push_back(i);
    for (int round = 0; round < 10 && !OrderComplete(); ++round) ChaosRounds(all, 1);
    // Each bench once more without a kill: what waits reaches the line.
    for (std::size_t i = 0; i < benches_.size(); ++i) {
      auto [out, code] = Round(i);
      EXPECT_TRUE(code == 0 || out.find(" is complete: ") != std::string::npos) << out;
    }
    EXPECT_TRUE(OrderComplete()) << "the order of " << kQuantity << " was not filled";
    Check();
    ++figures_.cycles;
    ++figures_.ways[way_];
    figures_.benches += static_cast<int>(benches_.size());
  }

 private:
  static constexpr const char* kDatabase = "line_chaos";

  void AddBench(const std::string& station) {
    benches_.push_back(std::make_unique<OrderBench>(line_, 1000, 2, 'x', true,
                                                    "[Bench]\nstation=" + station + "\n"));
  }

  // Points the bench's settings at the line as it is now, as after a failover to another server.
  void SetLine(OrderBench& bench) {
    std::string text = test::ReadFile(bench.dir() / "qmComConfig");
    const auto at = text.find("\ndsn=") + 1;
    text.replace(at, text.find('\n', at) - at, "dsn=" + line_);
    test::WriteFile(bench.dir() / "qmComConfig", text);
  }

  // One round of bench `i` without a kill: its output and exit code.
  std::pair<std::string, int> Round(std::size_t i) {
    auto run = benches_[i]->StartBench({"--order", kOrder, "--operator", "Chaos", "--rounds", "1"});
    std::string out = run->ReadAll();
    return {out, test::ExitCode(run->Wait())};
  }

  // One round of each of `which` at once, each killed at a crash point, from outside at a random
  // moment, or not at all; `rounds` of that.
  void ChaosRounds(const std::vector<std::size_t>& which, int rounds) {
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::unique_ptr<ChildProcess>> runs;
      std::vector<bool> at_point;
      std::vector<std::string> crashes;
      for (const std::size_t i : which) {
        const int pick = static_cast<int>(rng_() % 3);
        std::string crash;
        if (pick == 0) {
          crash = std::string(kCrashPoints[rng_() % std::size(kCrashPoints)]) + "@" +
                  std::to_string(1 + rng_() % 3);
        }
        if (!crash.empty()) ::setenv("QUELLMARK_CRASH_AT", crash.c_str(), 1);
        runs.push_back(
            benches_[i]->StartBench({"--order", kOrder, "--operator", "Chaos", "--rounds", "1"}));
        ::unsetenv("QUELLMARK_CRASH_AT");
        at_point.push_back(pick == 0);
        crashes.push_back(crash);
      }
      // A bench whose power goes at a moment of its round.
      std::vector<bool> signalled(runs.size(), false);
      const std::size_t victim = rng_() % runs.size();
      if (!at_point[victim] && rng_() % 2 == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(rng_() % 2500));
        runs[victim]->Signal(SIGKILL);
        signalled[victim] = true;
      }
      for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::string out = runs[k]->ReadAll();
        const int status = runs[k]->Wait();
        if (!Env("QUELLMARK_CHAOS_TRACE").empty()) {
          std::cout << "bench " << which[k] << " [" << crashes[k]
                    << (signalled[k] ? "signalled" : "") << "] status " << status << ":\n"
                    << out;
        }
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) continue;
        if (signalled[k]) {
          ++figures_.random_kills;
        } else {
          ++figures_.point_kills;
        }
        // The operator pulls the boards the bench was working on and puts in new ones (a board
        // left in the middle of a transfer waits for blocks that never come).
        OrderBench& bench = *benches_[which[k]];
        for (std::size_t j = 0; j < bench.size(); ++j) {
          bench.board(j).WithBoard([&](sim::SimBoard& b) {
            pulled_[which[k]][j].insert(b.board_starts().size() - 1);
            b.NewBoard();
            return 0;
          });
        }
      }
    }
  }

  void RecoverIn(const std::vector<std::size_t>& which) {
    std::vector<std::size_t> order = which;
    std::shuffle(order.begin(), order.end(), rng_);
    std::string last;
    for (const std::size_t i : order) {
      auto [out, code] = benches_[i]->Cli({"line", "recover"});
      EXPECT_EQ(code, 0) << out;
      last = out;
    }
    if (way_ != WayBack::kWrittenOff || which.size() == 1) {
      EXPECT_NE(last.find("the line runs again"), std::string::npos) << last;
    }
  }

  // The DeviceId the bench's window showed next: its record's, above every identifier its
  // ledger holds (its settings file's may lag behind when it was killed in a job).
  static std::string NextShown(OrderBench& bench) {
    const std::string text = test::ReadFile(bench.dir() / "qmComConfig");
    const auto at = text.find("DeviceId=") + 9;
    int next = std::stoi(text.substr(at, text.find('\n', at) - at));
    RecordTable ledger;
    EXPECT_EQ(ProductionRecord(bench.dir() / kRecordFileName).ReadLedger(ledger), "");
    for (std::size_t r = 0; r < ledger.rows.size(); ++r) {
      next = std::max(next, std::stoi(ledger.Get(r, "device_id").value_or("0")) + 1);
    }
    return std::to_string(next);
  }

  std::set<int> IdsOf(const std::vector<std::size_t>& which) {
    std::set<int> ids;
    for (const std::size_t i : which) {
      for (const auto& board : BoardsOf(*benches_[i], pulled_[i]))
        ids.insert(board.ids.begin(), board.ids.end());
    }
    return ids;
  }

  bool OrderComplete() {
    const auto green = Psql(kDatabase, "SELECT green_places FROM quellmark_orders WHERE name = '" +
                                           std::string(kOrder) + "'");
    return !green.empty() && std::stoi(green[0]) >= kQuantity;
  }

  void Check() {
    // Identifiers: on one board each, and one entry each on the line (a row or a gap).
    std::map<int, int> boards_of;
    int ended = 0;
    int boards = 0;
    for (std::size_t i = 0; i < benches_.size(); ++i) {
      for (const auto& board : BoardsOf(*benches_[i], pulled_[i])) {
        if (board.ended && !board.ids.empty()) ++ended;
        if (!board.ids.empty()) ++boards;
        for (const int id : board.ids) {
          ++boards_of[id];
          std::string& where = where_[id];
          where += ' ';
          where += std::to_string(i);
          where += ':';
          where += board.where;
        }
      }
    }
    std::map<int, int> entries;
    std::map<int, int> rows_of;
    for (const auto& row : Psql(kDatabase,
                                "SELECT device_id || ' ' || device_id_state FROM quellmark_jobs "
                                "WHERE device_id IS NOT NULL AND id_note NOT LIKE 'repeat%'")) {
      const int id = std::stoi(row);
      ++entries[id];
      // A row that programmed it says the board holds it; one of a job killed or stopped before
      // the board answered says it may.
      if (row.substr(row.find(' ') + 1) == kIdProgrammed) ++rows_of[id];
    }
    for (const auto& range : Psql(kDatabase,
                                  "SELECT first_id || ' ' || last_id FROM "
                                  "quellmark_gaps")) {
      const int first = std::stoi(range);
      const int last = std::stoi(range.substr(range.find(' ') + 1));
      for (int id = first; id <= last; ++id) ++entries[id];
    }
    // What the line gave again while a bench it did not know of held it (the recovery's fence
    // names those blocks): such an identifier may be on two boards, each with its entry.
    std::set<int> given_again;
    for (const auto& range : Psql(kDatabase,
                                  "SELECT first_id || ' ' || last_id FROM "
                                  "quellmark_blocks WHERE holder = '" +
                                      std::string(kBlockGivenAgain) + "'")) {
      const int first = std::stoi(range);
      const int last = std::stoi(range.substr(range.find(' ') + 1));
      for (int id = first; id <= last; ++id) given_again.insert(id);
    }
    int twice = 0;
    int untraced = 0;
    int named_twice = 0;
    for (const auto& [id, count] : boards_of) {
      const bool again = way_ == WayBack::kLateBench && given_again.count(id) > 0;
      if (count > 1 && again) ++given_again_twice_;
      if (count > 1 && !again) {
        ++twice;
        ADD_FAILURE() << "DeviceId " << id << " reached " << count << " boards:" << where_[id];
      }
      // Untraced: no entry at all, or two rows that programmed it. A gap beside the row (one the
      // line noted while the bench that holds the row was away, or the row of a job killed before
      // its board answered) names the board twice, no less.
      if (entries[id] < 1 || rows_of[id] > (again ? 2 : 1)) {
        ++untraced;
        ADD_FAILURE() << "DeviceId " << id << " has " << entries[id] << " entries on the line, "
                      << rows_of[id] << " of them rows that programmed it:\n"
                      << ::testing::PrintToString(
                             Psql(kDatabase,
                                  "SELECT station || ' ' || outcome || ' ' || "
                                  "device_id_state || ' ' || id_note || ' ' || uid FROM "
                                  "quellmark_jobs WHERE device_id = " +
                                      std::to_string(id)));
      } else if (entries[id] > (again ? 2 : 1)) {
        ++named_twice;
      }
    }
    // Rows: every folder's row is on the line, and nothing waits.
    int lost = 0;
    for (auto& bench : benches_) {
      ProductionRecord record(bench->dir() / kRecordFileName);
      RecordTable rows;
      EXPECT_EQ(record.Read({}, rows), "");
      std::set<std::string> on_line;
      for (const auto& uid : Psql(kDatabase, "SELECT uid FROM quellmark_jobs")) on_line.insert(uid);
      for (std::size_t r = 0; r < rows.rows.size(); ++r) {
        const std::string uid = rows.Get(r, "uid").value_or("");
        if (!on_line.count(uid)) {
          ++lost;
          ADD_FAILURE() << "row " << uid << " of " << bench->dir() << " is not on the line";
        }
      }
      std::int64_t waiting_rows = -1, waiting_gaps = -1;
      EXPECT_EQ(record.CountWaiting(waiting_rows, waiting_gaps), "");
      EXPECT_EQ(waiting_rows + waiting_gaps, 0) << bench->dir();
    }
    // The order: never more boards made than it wants, and its counts its places'.
    const int green_rows = std::stoi(
        Psql(kDatabase, "SELECT count(*) FROM quellmark_jobs WHERE outcome = '" +
                            std::string(kOutcomeGreen) + "' AND work_order = '" + kOrder + "'")
            .at(0));
    const int green_places = std::stoi(
        Psql(kDatabase, "SELECT count(*) FROM quellmark_order_places WHERE state = 'green'").at(0));
    // A board whose job ended but whose bench was killed before it wrote the row is no green
    // board: the operator checks it (the job is "killed"), and its place went back to the order.
    std::set<int> green_ids;
    for (const auto& id :
         Psql(kDatabase, "SELECT device_id FROM quellmark_jobs WHERE outcome = '" +
                             std::string(kOutcomeGreen) + "' AND work_order = '" + kOrder + "'")) {
      green_ids.insert(std::stoi(id));
    }
    int ended_green = 0;
    for (std::size_t i = 0; i < benches_.size(); ++i) {
      for (const auto& board : BoardsOf(*benches_[i], pulled_[i])) {
        if (!board.ended || board.ids.empty()) continue;
        bool green = false;
        for (const int id : board.ids) green = green || green_ids.count(id) > 0;
        ended_green += green ? 1 : 0;
      }
    }
    // Boards a forgotten bench made after the backup are the line's to count only once it
    // comes back: the others fill the order meanwhile.
    const int over = std::max({ended_green, green_rows, green_places}) - kQuantity;
    if (over > 0 && over <= forgotten_green_) {
      figures_.made_while_forgotten += over;
    } else {
      EXPECT_LE(ended_green, kQuantity) << "green boards whose job ended";
      EXPECT_LE(green_rows, kQuantity) << "green rows";
      EXPECT_LE(green_places, kQuantity) << "green places";
      figures_.over += std::max(over, 0);
    }
    EXPECT_EQ(green_rows, green_places);
    EXPECT_EQ(test::OrdersMiscounted(kDatabase), std::vector<std::string>{});
    figures_.to_check += ended - ended_green;
    figures_.boards += boards;
    figures_.ended += ended;
    figures_.twice += twice;
    figures_.given_again += given_again_twice_;
    figures_.untraced += untraced;
    figures_.named_twice += named_twice;
    figures_.rows_lost += lost;
  }

  WayBack way_;
  std::mt19937& rng_;
  Figures& figures_;
  std::string line_;
  std::vector<std::unique_ptr<OrderBench>> benches_;
  std::map<std::size_t, Pulled> pulled_;
  int given_again_twice_ = 0;  // identifiers of the late bench's that reached a board of another
  int forgotten_green_ = 0;    // green boards of a bench the recovery forgot, made after the backup
  std::map<int, std::string> where_;
};

TEST(LineChaosTest, KilledBenchesAndEveryWayBackHandOutNothingTwice) {
  const int cycles = std::atoi(Env("QUELLMARK_CHAOS_CYCLES").c_str());
  if (cycles <= 0) GTEST_SKIP() << "scripts/chaos runs the sweep (QUELLMARK_CHAOS_CYCLES)";
  if (Env("QUELLMARK_TEST_LINE_DSN").empty()) GTEST_SKIP() << "no line database server";
  const std::string seed_text = Env("QUELLMARK_CHAOS_SEED");
  const unsigned seed =
      seed_text.empty() ? std::random_device{}() : static_cast<unsigned>(std::stoul(seed_text));
  std::cout << "chaos seed: " << seed << "\n";
  std::mt19937 rng(seed);
  Figures figures;
  for (int c = 0; c < cycles; ++c) {
    // QUELLMARK_CHAOS_WAY=N: every cycle takes the N-th way back (0 to 4), to chase one.
    const std::string only = Env("QUELLMARK_CHAOS_WAY");
    const WayBack way = kWaysBack[only.empty() ? c % std::size(kWaysBack)
                                               : std::stoul(only) % std::size(kWaysBack)];
    SCOPED_TRACE(std::string("cycle ") + std::to_string(c + 1) + ": " + NameOf(way));
    const std::string test_port = Env("QUELLMARK_TEST_PG_PORT");
    const auto start = std::chrono::steady_clock::now();
    Cycle(way, rng, figures).Run();
    std::cout << "cycle " << c + 1 << " (" << NameOf(way) << "): "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                  start)
                     .count()
              << " s" << std::endl;
    ::setenv("QUELLMARK_TEST_PG_PORT", test_port.c_str(), 1);
    if (::testing::Test::HasFatalFailure()) break;
  }
  std::cout << "chaos: " << figures.cycles << " cycles (";
  for (const WayBack way : kWaysBack) {
    std::cout << NameOf(way) << ": " << figures.ways[way]
              << (way == WayBack::kWrittenOff ? "" : ", ");
  }
  std::cout << "), " << figures.benches << " benches, " << figures.boards
            << " boards given an identifier (" << figures.ended << " whole jobs), "
            << figures.point_kills + figures.random_kills << " kills (" << figures.point_kills
            << " at a crash point, " << figures.random_kills << " at a random moment); twice "
            << figures.twice << ", untraced " << figures.untraced << ", rows lost "
            << figures.rows_lost << ", over an order " << figures.over
            << "; identifiers with a row and a gap beside it " << figures.named_twice
            << "; a late bench's: identifiers given again before it came back (named on the line) "
            << figures.given_again << ", boards beyond the order made meanwhile "
            << figures.made_while_forgotten << "; boards to check (their bench killed after their "
            << "job ended) " << figures.to_check << "\n";
  EXPECT_EQ(figures.cycles, cycles);
}

}  // namespace
}  // namespace quellmark

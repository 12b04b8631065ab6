// A line of benches on one PostgreSQL server through ODBC: quellmark-cli bench processes in
// folders of their own ("benches"), each with simulated boards, sharing the line's counter and
// record. The server is the test command's own (scripts/postgres); each test works in a database
// of its own on it. Without that server (QUELLMARK_TEST_LINE_DSN unset) these tests are skipped;
// the settings and the refusals without a server run anyway.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "record/ProductionRecord.h"
#include "record/StationName.h"
#include "record/line/LineDatabase.h"
#include "record/line/LineSchema.h"
#include "settings/AccessCodes.h"
#include "settings/LineSettings.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/Invariant.h"
#include "support/Line.h"
#include "support/LineServer.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "web/LineView.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;
using test::ChildProcess;
using test::Env;
using test::Psql;
using test::FreePort;
using test::OwnServer;
using test::ServerControl;
using test::ServerTool;

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Identifiers a board received. A frame right after the same frame is the tool asking again for
// an echo that came after its deadline (a loaded machine runs the board late): it counts once.
std::vector<int> IdsSent(PtyBoard& board) {
  auto frames = board.WithBoard([](SimBoard& b) { return b.frames(); });
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  return test::IdentifiersIn(frames);
}

// A bench: a folder with its settings and firmware files, and simulated boards in their firmware.
class Bench {
 public:
  // `station`: the bench's station name ([Bench] station); empty: the host name.
  Bench(const std::string& line, int first_id, int block, int boards,
        const std::string& station = "", std::uint32_t firmware_rate = 115200) {
    std::ofstream(dir_ / "qmComConfig")
        << "[Quellmark]\nDeviceId=" << first_id << "\nfun_89=" << kDeviceIdAccessCode
        << "\nbaudrate=9600\n[Line]\ndsn=" << line << "\nblock=" << block << "\n"
        << (station.empty() ? "" : "[Bench]\nstation=" + station + "\n");
    for (int i = 0; i < boards; ++i) {
      SimOptions options;
      options.firmware_rate = firmware_rate;
      boards_.push_back(std::make_unique<PtyBoard>(options));
      EXPECT_TRUE(boards_.back()->Start());
    }
  }

  // Makes the line from this folder (line init, at its next identifier), as a shift lead does once.
  void MakeLine() {
    ChildProcess init({QUELLMARK_CLI_BINARY, "line", "init"}, dir_.path().string(), true);
    const std::string out = init.ReadAll();
    EXPECT_EQ(ExitCode(init.Wait()), 0) << out;
  }

  // `crash_at`: the crash point (QUELLMARK_CRASH_AT) the bench is to kill itself at.
  // `typed`: the bench's standard input is the test's to type into (ChildProcess::Write).
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> extra,
                                      const std::string& crash_at = "", bool typed = false) {
    std::vector<std::string> args{QUELLMARK_CLI_BINARY, "bench", "--only-config"};
    for (const auto& b : boards_) {
      args.push_back("--port");
      args.push_back(b->port_name());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    if (!crash_at.empty()) ::setenv("QUELLMARK_CRASH_AT", crash_at.c_str(), 1);
    auto child = std::make_unique<ChildProcess>(args, dir_.path().string(), true, typed);
    ::unsetenv("QUELLMARK_CRASH_AT");
    return child;
  }

  // Per board, the identifiers it received.
  std::vector<std::vector<int>> PerBoard() {
    std::vector<std::vector<int>> all;
    for (auto& b : boards_) all.push_back(IdsSent(*b));
    return all;
  }

  // Every identifier the boards received.
  std::vector<int> Sent() {
    std::vector<int> all;
    for (auto& b : boards_) {
      for (const int id : IdsSent(*b)) all.push_back(id);
    }
    return all;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

  // One round (`rounds` of them) of the bench, which is to exit with `exit`: its output.
  std::string Round(int exit, const std::string& rounds = "1") {
    auto run = Start({"--rounds", rounds});
    const std::string out = run->ReadAll();
    EXPECT_EQ(ExitCode(run->Wait()), exit) << out;
    return out;
  }
  // quellmark-cli with `args` in the folder, which is to exit with `exit`: its output.
  std::string Cli(std::vector<std::string> args, int exit = 0) {
    args.insert(args.begin(), QUELLMARK_CLI_BINARY);
    ChildProcess p(args, dir_.path().string(), true);
    std::string out = p.ReadAll();
    EXPECT_EQ(ExitCode(p.Wait()), exit) << out;
    return out;
  }

  // Points the bench at `line` (its settings' [Line] dsn), as after a failover to another server.
  void SetLine(const std::string& line) {
    std::string text = test::ReadFile(dir_ / "qmComConfig");
    const auto at = text.find("\ndsn=") + 1;
    text.replace(at, text.find('\n', at) - at, "dsn=" + line);
    test::WriteFile(dir_ / "qmComConfig", text);
  }

 private:
  test::TempDir dir_;
  std::vector<std::unique_ptr<PtyBoard>> boards_;
};

class LineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::LineSource().empty()) {
      GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
    }
    line_ = test::NewLineDatabase(&database_);
    ASSERT_FALSE(line_.empty()) << "no database of the test's own on the line's server";
  }

  std::string database_;
  std::string line_;
};

TEST_F(LineTest, ThreeBenchesHandOutEveryIdentifierOnceAndEveryRowArrivesOnce) {
  // Small blocks, so that the benches go back to the line's counter while the others run.
  std::vector<std::unique_ptr<Bench>> benches;
  for (int i = 0; i < 3; ++i) benches.push_back(std::make_unique<Bench>(line_, 500 + 100 * i, 3, 2));
  benches[0]->MakeLine();
  constexpr int kRounds = 3;
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (auto& b : benches) runs.push_back(b->Start({"--rounds", std::to_string(kRounds)}));
  for (auto& r : runs) {
    const std::string out = r->ReadAll();
    EXPECT_EQ(ExitCode(r->Wait()), 0) << out;
  }

  RecordTable rows;
  ASSERT_EQ(LineDatabase(line_).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 3u * 2u * kRounds);
  std::set<std::string> uids;
  std::set<int> ids;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    uids.insert(*rows.Get(r, "uid"));
    EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeGreen);
    ids.insert(std::stoi(rows.Get(r, "device_id").value_or("-1")));
  }
  EXPECT_EQ(uids.size(), rows.rows.size()) << "a row arrived twice";
  EXPECT_EQ(ids.size(), rows.rows.size()) << "an identifier went to two boards";
  std::multiset<int> sent;
  for (auto& b : benches) {
    for (const int id : b->Sent()) sent.insert(id);
  }
  EXPECT_EQ(sent, std::multiset<int>(ids.begin(), ids.end()));
  // The line counted from the first bench's DeviceId; no two blocks overlap.
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM quellmark_blocks a JOIN quellmark_blocks b ON "
                            "a.first_id < b.first_id AND a.last_id >= b.first_id"),
            std::vector<std::string>{"0"});
  for (auto& b : benches) {
    std::int64_t waiting_rows = -1, waiting_gaps = -1;
    EXPECT_EQ(ProductionRecord(b->dir() / kRecordFileName).CountWaiting(waiting_rows, waiting_gaps),
              "");
    EXPECT_EQ(waiting_rows, 0);
  }
}

// The server goes away between two rounds and comes back between the next two: the rows of the
// round without it wait in the folder and arrive once, with the round after. The bench asks for
// the next boards after each round, and the test answers once the server is as it should be, so
// that no round ends before the server has gone or come back.
TEST_F(LineTest, ServerAwayInTheMiddleOfARoundRowsWaitAndArriveOnce) {
  Bench bench(line_, 700, 20, 2);
  bench.MakeLine();
  auto run = bench.Start({}, "", true);
  std::string said;
  const auto read_until = [&](const std::string& prefix) { return run->ReadUntil(prefix, said); };
  const std::string next = "Next boards in place?";
  ASSERT_TRUE(read_until("round 1: 2 of 2 green")) << said;
  ASSERT_TRUE(read_until(next)) << said;
  ASSERT_EQ(std::system((Env("QUELLMARK_TEST_PG_CTL") + " stop").c_str()), 0);
  said.clear();
  ASSERT_TRUE(run->Write("\n"));
  ASSERT_TRUE(read_until("round 2: 2 of 2 green")) << said;
  ASSERT_TRUE(read_until(next)) << said;
  // The rows of round 2 wait here.
  EXPECT_NE(said.find("2 rows and 0 gaps wait here"), std::string::npos) << said;
  ASSERT_EQ(std::system((Env("QUELLMARK_TEST_PG_CTL") + " start").c_str()), 0);
  ASSERT_TRUE(run->Write("\n"));
  ASSERT_TRUE(read_until("round 3: 2 of 2 green")) << said;
  ASSERT_TRUE(read_until(next)) << said;
  ASSERT_TRUE(run->Write("q\n"));
  const std::string rest = run->ReadAll();
  EXPECT_EQ(ExitCode(run->Wait()), 0) << rest;

  RecordTable rows;
  ASSERT_EQ(LineDatabase(line_).Read({}, rows), "");
  EXPECT_EQ(rows.rows.size(), 6u);
  std::set<std::string> ids;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) ids.insert(rows.Get(r, "device_id").value_or(""));
  EXPECT_EQ(ids.size(), 6u);
  std::int64_t waiting_rows = -1, waiting_gaps = -1;
  ASSERT_EQ(ProductionRecord(bench.dir() / kRecordFileName).CountWaiting(waiting_rows, waiting_gaps),
            "");
  EXPECT_EQ(waiting_rows, 0);
  const auto sent = bench.Sent();
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()).size(), sent.size());
}

// The server away behind PgBouncer: the pooler lets a connection in and holds its first
// statements until its own server comes back (for as long as its query_wait_timeout, two minutes).
// Connecting is bounded by the connection's watch as every call is: line status and a bench
// started meanwhile take it for a server that cannot be reached and say so after the watch's
// bound, and once the pooler has a server again the next round programs from the line.
TEST_F(LineTest, ServerAwayBehindThePoolerABenchStartedMeanwhileWaitsForIt) {
  const std::string pooled = Env("QUELLMARK_TEST_LINE_POOLED_DSN");
  if (pooled.empty()) GTEST_SKIP() << "no PgBouncer (scripts/postgres starts one)";
  const std::string line = "DSN=" + pooled + ";Database=" + database_;
  Bench bench(line, 1500, 1, 1, "bench-pooled");
  bench.MakeLine();
  bench.Round(0);
  ASSERT_EQ(std::system((Env("QUELLMARK_TEST_PG_CTL") + " stop").c_str()), 0);
  struct Back {
    ~Back() {
      std::system((Env("QUELLMARK_TEST_PG_CTL") + " start >/dev/null 2>&1").c_str());
      ::unsetenv("QUELLMARK_TEST_LINE_STALL_SECONDS");
    }
  } back;
  ::setenv("QUELLMARK_TEST_LINE_STALL_SECONDS", "3", 1);
  const auto since = [](std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  auto started = std::chrono::steady_clock::now();
  std::string out = bench.Cli({"line", "status"}, 1);
  EXPECT_LT(since(started), 60.0) << "line status waited for the pooler's queue";
  EXPECT_NE(out.find("the server did not answer for 3 s"), std::string::npos) << out;

  started = std::chrono::steady_clock::now();
  auto run = bench.Start({}, "", true);
  std::string said;
  const std::string next = "Next boards in place?";
  ASSERT_TRUE(run->ReadUntil(next, said)) << said;
  EXPECT_LT(since(started), 60.0) << "the bench waited for the pooler's queue: " << said;
  EXPECT_NE(said.find("the line's server cannot be reached"), std::string::npos) << said;

  // The server back: for a while the pooler refuses every login since its own failed ("server
  // login has been failing"). A round then is one of a server that cannot be reached, in the
  // operator's words, and the bench goes on.
  ASSERT_EQ(std::system((Env("QUELLMARK_TEST_PG_CTL") + " start").c_str()), 0);
  said.clear();
  ASSERT_TRUE(run->Write("\n"));
  ASSERT_TRUE(run->ReadUntil(next, said)) << said;
  EXPECT_EQ(said.find("server login"), std::string::npos) << said;
  // Once the pooler lets clients in again, the next round is the line's.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (bool in = false; !in && std::chrono::steady_clock::now() < deadline;) {
    ChildProcess psql({"/usr/bin/psql", "-X", "-q", "-h", "127.0.0.1", "-p",
                       Env("QUELLMARK_TEST_PGBOUNCER_PORT"), "-U", "bench", "-d", database_,
                       "-tA", "-c", "SELECT 1"},
                      "", true);
    psql.ReadAll();
    in = ExitCode(psql.Wait()) == 0;
    if (!in) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  said.clear();
  ASSERT_TRUE(run->Write("\n"));
  ASSERT_TRUE(run->ReadUntil(next, said)) << said;
  EXPECT_NE(said.find("round 3: 1 of 1 green"), std::string::npos) << said;
  ASSERT_TRUE(run->Write("q\n"));
  run->ReadAll();
  run->Wait();
  EXPECT_GE(bench.Sent().size(), 2u);
}

TEST_F(LineTest, AKilledBenchLeavesItsBlocksRestAsAGapNeverHandedOutAgain) {
  Bench bench(line_, 900, 10, 2);
  bench.MakeLine();
  {
    auto run = bench.Start({"--rounds", "100"});
    for (std::string line; line.rfind("round 2:", 0) != 0;) {
      line = run->ReadLine();
      ASSERT_FALSE(line.empty() && run->ReadLine().empty()) << "the bench ended early";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // in round 3
    run->Signal(SIGKILL);
    run->Wait();
  }
  const auto before = bench.Sent();
  const int highest_before = *std::max_element(before.begin(), before.end());
  const std::multiset<int> old_ids(before.begin(), before.end());
  // The next bench in the folder: the rest of the block is a gap on the line, and the new boards
  // get identifiers of a new block.
  auto run = bench.Start({"--rounds", "1"});
  const std::string out = run->ReadAll();
  EXPECT_EQ(ExitCode(run->Wait()), 0) << out;

  const auto gaps = Psql(database_, "SELECT first_id || '-' || last_id FROM quellmark_gaps");
  ASSERT_EQ(gaps.size(), 1u);
  const int gap_first = std::stoi(gaps[0]);
  const int gap_last = std::stoi(gaps[0].substr(gaps[0].find('-') + 1));
  EXPECT_EQ(gap_last, 909) << "the first block's end";
  EXPECT_GT(gap_first, highest_before);
  const auto after = bench.Sent();
  ASSERT_EQ(after.size(), before.size() + 2);
  for (const int id : after) {
    if (old_ids.count(id)) continue;
    EXPECT_GT(id, gap_last) << "an identifier of the gap was handed out";
  }
  EXPECT_EQ(std::set<int>(after.begin(), after.end()).size(), after.size());
}

TEST_F(LineTest, RecordsAndStatusOfTheLine) {
  Bench bench(line_, 1200, 5, 1);
  bench.MakeLine();
  auto run = bench.Start({"--rounds", "2"});
  run->ReadAll();
  ASSERT_EQ(ExitCode(run->Wait()), 0);

  const auto cli = [&](std::vector<std::string> args) {
    args.insert(args.begin(), QUELLMARK_CLI_BINARY);
    ChildProcess p(args, bench.dir().string());
    std::string out = p.ReadAll();
    EXPECT_EQ(ExitCode(p.Wait()), 0) << out;
    return out;
  };
  const std::string csv = cli({"records", "--line", "--csv", "--device-id", "1201"});
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;
  EXPECT_EQ(csv.rfind("uid,started,ended,", 0), 0u) << csv;
  EXPECT_NE(csv.find(",1201,programmed,"), std::string::npos) << csv;
  // The folder's export and the line's are the same file for the same rows.
  const std::string folder_csv = cli({"records", "--csv"});
  EXPECT_EQ(std::count(folder_csv.begin(), folder_csv.end(), '\n'), 3) << folder_csv;
  EXPECT_EQ(folder_csv, cli({"records", "--line", "--csv"}));
  // A row sent again (its arrival not noted here) arrives once.
  RecordTable rows;
  LineDatabase line(line_);
  ASSERT_EQ(line.Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(line.AddRow(rows.rows[0]), "");
  ASSERT_EQ(line.Read({}, rows), "");
  EXPECT_EQ(rows.rows.size(), 2u);
  // The bench's port on the page: one row, left offline with its last board's outcome, and the
  // same row written over by the next write of several ports at once.
  StationStates stations;
  ASSERT_EQ(line.ReadStations(stations), "");
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0].phase, kPhaseOffline);
  EXPECT_EQ(stations[0].last_outcome, kOutcomeGreen);
  StationState other = stations[0];
  other.port = "ttyUSB9";
  other.phase = "update";
  other.percent = 40;
  stations[0].phase = "idle";
  ASSERT_EQ(line.PutStations({stations[0], other}), "");
  StationStates again;
  ASSERT_EQ(line.ReadStations(again), "");
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].port, stations[0].port);
  EXPECT_EQ(again[0].phase, "idle");
  EXPECT_EQ(again[1].port, "ttyUSB9");
  EXPECT_EQ(again[1].percent, 40);

  const std::string status = cli({"line", "status"});
  // The connection string's values are never printed.
  EXPECT_EQ(status.find(line_.substr(line_.find("Database=") + 9)), std::string::npos) << status;
  EXPECT_NE(status.find("line database: a connection string with DSN, Database\n"),
            std::string::npos)
      << status;
  const std::string schema = "schema version: " + std::to_string(kLineSchemaVersion) + "\n";
  for (const char* line : {"connection: ok\n", schema.c_str(),
                           "next DeviceId on the line: 1205\n",
                           "identifier block: 5 at a time; 1200..1204, next 1202 (3 left)\n",
                           "waiting to be sent: 0 rows, 0 gaps\n",
                           // The test command's server streams to no standby.
                           "standby: none synchronous: a failover can lose the last blocks"}) {
    EXPECT_NE(status.find(line), std::string::npos) << line << status;
  }
}

// Without the line's server, and without an identifier left, no identifier is programmed; the
// configuration without identifiers goes on.
TEST(LineWithoutServerTest, NoIdentifierWithoutTheLineButConfigurationGoesOn) {
  const std::string unreachable =
      "Driver=PostgreSQL Unicode;Servername=127.0.0.1;Port=1;Database=none;Username=bench";
  for (const bool program_ids : {true, false}) {
    SCOPED_TRACE(program_ids ? "identifiers" : "no identifiers");
    test::TempDir dir;
    std::ofstream(dir / "qmComConfig")
        << "[Quellmark]\nbaudrate=9600\nDeviceId=50\nfun_89="
        << (program_ids ? kDeviceIdAccessCode : 1) << "\nfun_log=" << kLogAccessCode
        << "\n[Line]\ndsn=" << unreachable << "\n";
    SimOptions options;
    options.firmware_rate = 115200;
    PtyBoard board(options);
    ASSERT_TRUE(board.Start());
    ChildProcess cli({QUELLMARK_CLI_BINARY, "bench", "--only-config", "--rounds", "1", "--port",
                      board.port_name()},
                     dir.path().string(), true);
    const std::string out = cli.ReadAll();
    EXPECT_EQ(ExitCode(cli.Wait()), program_ids ? 1 : 0) << out;
    EXPECT_TRUE(IdsSent(board).empty());
    RecordTable rows;
    ASSERT_EQ(ProductionRecord(dir / kRecordFileName).Read({}, rows), "");
    ASSERT_EQ(rows.rows.size(), 1u);
    if (program_ids) {
      // In the operator's words: the row (and so the page and the exports) names no server; the
      // driver's diagnostic is in the local event log.
      EXPECT_EQ(rows.Get(0, "status"),
                "no DeviceId left in this bench's block, and none reserved from the line: the "
                "line's server cannot be reached");
      EXPECT_NE(test::ReadFile(dir / "log").find("line database: cannot connect: "),
                std::string::npos);
      EXPECT_TRUE(board.WithBoard([](SimBoard& b) { return b.values().empty(); }));
    } else {
      EXPECT_EQ(rows.Get(0, "outcome"), kOutcomeGreen);
    }
    // The row waits for the line, and says so; a fresh folder had nothing waiting at the start.
    EXPECT_NE(out.find("the line's server cannot be reached; 1 rows and 0 gaps wait here"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("no production record"), std::string::npos) << out;
    std::int64_t waiting = 0, gaps = 0;
    EXPECT_EQ(ProductionRecord(dir / kRecordFileName).CountWaiting(waiting, gaps), "");
    EXPECT_EQ(waiting, 1);
  }
}

// The line's side of the invariant: every identifier a board received has exactly one entry on the
// line, a row (programmed or a gap) or a gap, and none went to two boards.
// `unknowable`: identifiers the line gave again before anything could tell it that a bench it had
// lost holds them (on two boards, each with its row).
int CheckLineInvariant(const std::string& database, const std::vector<std::vector<int>>& boards,
                       const std::set<int>& unknowable = {}) {
  std::map<int, int> board_of;
  for (std::size_t b = 0; b < boards.size(); ++b) {
    for (const int id : std::set<int>(boards[b].begin(), boards[b].end())) {
      const bool fresh = board_of.emplace(id, static_cast<int>(b)).second;
      EXPECT_TRUE(fresh || unknowable.count(id)) << id << " reached two boards";
    }
  }
  std::map<int, int> entries;
  for (const auto& id : Psql(database, "SELECT device_id FROM quellmark_jobs WHERE device_id IS "
                                       "NOT NULL AND id_note NOT LIKE 'repeat%'")) {
    ++entries[std::stoi(id)];
  }
  for (const auto& range : Psql(database, "SELECT first_id || ' ' || last_id FROM quellmark_gaps")) {
    const int first = std::stoi(range);
    const int last = std::stoi(range.substr(range.find(' ') + 1));
    for (int id = first; id <= last; ++id) ++entries[id];
  }
  for (const auto& [id, board] : board_of) {
    EXPECT_EQ(entries[id], unknowable.count(id) ? 2 : 1)
        << "DeviceId " << id << " (board " << board << ") on the line";
  }
  for (const auto& [id, count] : entries) {
    EXPECT_LE(count, unknowable.count(id) ? 2 : 1) << "DeviceId " << id << " twice";
  }
  return static_cast<int>(board_of.size());
}

// A TCP forwarder to the line's server that can start dropping the traffic: it keeps the
// connections open and takes what comes, but passes nothing on either way, as a firewall or proxy
// that lost track of them does. Nothing tells the benches that the server has gone silent.
class DroppingProxy {
 public:
  explicit DroppingProxy(int target_port) : target_port_(target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      return;
    }
    port_ = ntohs(at.sin_port);
    accepting_ = std::thread([this] { Accept(); });
  }
  ~DroppingProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    accepting_.join();
    std::lock_guard lock(mutex_);
    for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : pumps_) t.join();
    for (const int fd : sockets_) ::close(fd);
  }
  int port() const { return port_; }
  void Drop(bool dropping) { dropping_ = dropping; }

 private:
  void Accept() {
    for (;;) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(target_port_));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      std::lock_guard lock(mutex_);
      sockets_.insert(sockets_.end(), {client, server});
      pumps_.emplace_back([this, client, server] { Pump(client, server); });
      pumps_.emplace_back([this, client, server] { Pump(server, client); });
    }
  }
  void Pump(int from, int to) {
    char buffer[16384];
    for (ssize_t n; (n = ::recv(from, buffer, sizeof buffer, 0)) > 0;) {
      if (!dropping_ && ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
  }

  const int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> dropping_{false};
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<int> sockets_;
  std::vector<std::thread> pumps_;
};

// The test server's password for another port of 127.0.0.1 (a proxy's) while it lives.
class OwnPassword {
 public:
  explicit OwnPassword(int port) : saved_(Env("PGPASSFILE")) {
    const std::string passwords = test::ReadFile(saved_);
    const std::string at = ":" + Env("QUELLMARK_TEST_PG_PORT") + ":";
    const std::string first = passwords.substr(0, passwords.find('\n'));
    test::WriteFile(home_ / "pgpass", passwords + first.substr(0, first.find(at)) + ":" +
                                          std::to_string(port) + ":" +
                                          first.substr(first.find(at) + at.size()) + "\n");
    std::filesystem::permissions(home_ / "pgpass", std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);
    ::setenv("PGPASSFILE", (home_ / "pgpass").c_str(), 1);
  }
  ~OwnPassword() { ::setenv("PGPASSFILE", saved_.c_str(), 1); }
  OwnPassword(const OwnPassword&) = delete;
  OwnPassword& operator=(const OwnPassword&) = delete;

 private:
  std::string saved_;
  test::TempDir home_;
};

// The network drops the traffic between two rounds (no FIN, no RST): the next round waits for
// the server once, for the watch's bound, and every other call of the round is answered at once
// as one of a server that cannot be reached; once the traffic passes again (and the bound has
// passed), a round is the line's again.
TEST_F(LineTest, AStalledNetworkHoldsARoundOnce) {
  DroppingProxy proxy(std::stoi(Env("QUELLMARK_TEST_PG_PORT")));
  ASSERT_GT(proxy.port(), 0);
  OwnPassword password(proxy.port());
  constexpr int kStall = 4;
  ::setenv("QUELLMARK_TEST_LINE_STALL_SECONDS", std::to_string(kStall).c_str(), 1);
  Bench bench(line_ + ";Port=" + std::to_string(proxy.port()), 400, 1, 1, "bench-stalled");
  bench.MakeLine();
  auto run = bench.Start({}, "", true);
  ::unsetenv("QUELLMARK_TEST_LINE_STALL_SECONDS");
  std::string said;
  const std::string next = "Next boards in place?";
  ASSERT_TRUE(run->ReadUntil(next, said)) << said;
  ASSERT_NE(said.find("round 1: 1 of 1 green"), std::string::npos) << said;
  proxy.Drop(true);
  said.clear();
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(run->Write("\n"));
  ASSERT_TRUE(run->ReadUntil(next, said)) << said;
  // Each call waiting out its own bound would hold the round for several of them (the block's
  // request, the row, the rows waiting): a bound far below that, far above one.
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(took, 3.0 * kStall) << said;
  EXPECT_NE(said.find("round 2: 0 of 1 green"), std::string::npos) << said;
  EXPECT_NE(said.find("the line's server cannot be reached"), std::string::npos) << said;
  proxy.Drop(false);
  // The traffic passes again: once the bound has passed, a round is the line's.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (said.find("1 of 1 green") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << said;
    said.clear();
    ASSERT_TRUE(run->Write("\n"));
    ASSERT_TRUE(run->ReadUntil(next, said)) << said;
  }
  ASSERT_TRUE(run->Write("q\n"));
  run->ReadAll();
  run->Wait();
  EXPECT_EQ(bench.Sent().size(), 2u);
  CheckLineInvariant(database_, {bench.Sent()});
}

// A server that never answers a new connection (a network that drops the traffic from the
// first packet on): connecting is bounded by the connection's own watch as every call is, so
// that line status, and a bench, give up after it rather than wait for the network.
TEST_F(LineTest, AConnectionTheServerNeverAnswersIsGivenUp) {
  DroppingProxy proxy(std::stoi(Env("QUELLMARK_TEST_PG_PORT")));
  ASSERT_GT(proxy.port(), 0);
  proxy.Drop(true);
  Bench bench(line_ + ";Port=" + std::to_string(proxy.port()), 300, 2, 0);
  ::setenv("QUELLMARK_TEST_LINE_STALL_SECONDS", "2", 1);
  const auto started = std::chrono::steady_clock::now();
  const std::string out = bench.Cli({"line", "status"}, 1);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::unsetenv("QUELLMARK_TEST_LINE_STALL_SECONDS");
  std::cout << "took " << took << "\n" << out;
  EXPECT_NE(out.find("connection: "), std::string::npos) << out;
}

// Two benches reach the line through a proxy that starts dropping the traffic in the middle of a
// round and passes it again later: no bench waits for ever (a call the server leaves unanswered
// gives its connection up), the boards of the silent rounds get no identifier, and once the line
// answers again (by the benches' next start at the latest) every row reaches it and every
// identifier a board holds is on the line once.
TEST_F(LineTest, AProxyThatDropsTheTrafficHangsNoBench) {
  DroppingProxy proxy(std::stoi(Env("QUELLMARK_TEST_PG_PORT")));
  ASSERT_GT(proxy.port(), 0);
  OwnPassword password(proxy.port());
  ::setenv("QUELLMARK_TEST_LINE_STALL_SECONDS", "3", 1);
  const std::string through_proxy = line_ + ";Port=" + std::to_string(proxy.port());
  Bench a(through_proxy, 300, 2, 1), b(through_proxy, 300, 2, 1);
  a.MakeLine();
  const auto started = std::chrono::steady_clock::now();
  auto run_a = a.Start({"--rounds", "5"});
  auto run_b = b.Start({"--rounds", "5"});
  ::unsetenv("QUELLMARK_TEST_LINE_STALL_SECONDS");
  const auto read_until = [](ChildProcess& run, const std::string& prefix) {
    for (std::string line;;) {
      line = run.ReadLine();
      if (line.rfind(prefix, 0) == 0) return;
      if (line.empty() && run.ReadLine().empty()) FAIL() << "no \"" << prefix << "\"";
    }
  };
  read_until(*run_a, "round 2");
  proxy.Drop(true);
  read_until(*run_a, "round 4");
  read_until(*run_b, "round 4");
  proxy.Drop(false);
  const std::string rest_a = run_a->ReadAll(), rest_b = run_b->ReadAll();
  run_a->Wait();
  run_b->Wait();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LT(took, 180.0) << "the benches ended";
  EXPECT_NE((rest_a + rest_b).find("round 5"), std::string::npos) << rest_a << rest_b;
  // A bench whose last round came within its pause after a failed try (a loaded machine runs the
  // rounds quickly while the line is away) sends what waits at its next start: one round each.
  for (Bench* bench : {&a, &b}) bench->Round(0);

  int identifiers = 0;
  for (Bench* bench : {&a, &b}) {
    std::int64_t waiting = -1, gaps = -1;
    ASSERT_EQ(ProductionRecord(bench->dir() / kRecordFileName).CountWaiting(waiting, gaps), "");
    EXPECT_EQ(waiting, 0) << "every row reached the line once it answered";
    EXPECT_EQ(gaps, 0);
    identifiers += test::CheckIdentifierInvariant(ProductionRecord(bench->dir() / kRecordFileName),
                                                  bench->PerBoard())
                       .identifiers;
  }
  const int on_line = CheckLineInvariant(database_, {a.Sent(), b.Sent()});
  EXPECT_GT(on_line, 0);
  std::cout << "a proxy dropping the traffic: " << on_line << " identifiers checked on the line, "
            << identifiers << " in the folders\n";
}

TEST_F(LineTest, KilledAtEachPointEveryIdentifierHasOneEntryOnTheLine) {
  int killed = 0;
  int identifiers = 0;
  for (const char* point : {"line.block-committed", "line.block-stored", "id.reserved",
                            "id.sending", "id.acked", "row.written", "line.sent"}) {
    SCOPED_TRACE(point);
    std::string database;
    const std::string line = test::NewLineDatabase(&database);
    ASSERT_FALSE(line.empty());
    Bench bench(line, 500, 3, 2);
    bench.MakeLine();
    {
      // The second round takes a new block, so that every point is passed after one was stored.
      auto run = bench.Start({"--rounds", "2"}, point);
      const std::string out = run->ReadAll();
      const int status = run->Wait();
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << out;
      ++killed;
    }
    auto run = bench.Start({"--rounds", "2"});
    const std::string out = run->ReadAll();
    ASSERT_EQ(ExitCode(run->Wait()), 0) << out;
    identifiers += CheckLineInvariant(database, bench.PerBoard());
    identifiers += test::CheckIdentifierInvariant(ProductionRecord(bench.dir() / kRecordFileName),
                                                  bench.PerBoard())
                       .identifiers;
    // Nothing waits: every row and gap arrived.
    std::int64_t rows = -1, gaps = -1;
    EXPECT_EQ(ProductionRecord(bench.dir() / kRecordFileName).CountWaiting(rows, gaps), "");
    EXPECT_EQ(rows + gaps, 0);
  }
  std::cout << "line crash points: " << killed << " kills covered, " << identifiers
            << " identifiers checked\n";
}

// A bench that goes silent in a job (killed, its power or its network gone) right after its
// board echoed the identifier: while the line last heard of it moments ago, the identifier is
// named as in the bench's block; once the bench has been silent long enough to be gone, the line's
// readers (the records, the page's board) show the job and the board it may be on, without
// waiting for the folder to start again; after that start, its row is there once.
TEST_F(LineTest, AJobWhoseBenchWentSilentIsReadOnTheLineAtOnceAndOnce) {
  Bench bench(line_, 900, 4, 1, "bench-s");
  bench.MakeLine();
  ::setenv("QUELLMARK_PAUSE_AT", "id.acked:600000", 1);
  auto run = bench.Start({"--rounds", "1"});
  ::unsetenv("QUELLMARK_PAUSE_AT");
  // The job holds after the echo (the board has its identifier); its port's state reaches the
  // line within a second or so.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const std::string in_config =
      "SELECT device_id FROM quellmark_stations WHERE station = 'bench-s' AND phase = 'config'";
  std::vector<std::string> told;
  while (((told = Psql(database_, in_config)).empty() || bench.Sent().empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(told, std::vector<std::string>{"900"});
  ASSERT_EQ(bench.Sent(), std::vector<int>{900});
  run->Signal(SIGKILL);
  run->Wait();

  std::string out = bench.Cli({"records", "--line", "--device-id", "900"});
  EXPECT_NE(out.find("no rows\nDeviceId 900 is in a block the line gave to bench-s: no job there "
                     "has reported it yet"),
            std::string::npos)
      << out;
  // Silent for longer than a bench ever is while it runs: its last word is moved back rather
  // than waited for.
  Psql(database_, "UPDATE quellmark_stations SET updated = '" +
                      UtcText(std::chrono::system_clock::now() - kStationSilentAfter -
                              std::chrono::seconds(5)) +
                      "' WHERE station = 'bench-s'");
  out = bench.Cli({"records", "--line", "--device-id", "900"});
  EXPECT_NE(out.find("900 (gap)"), std::string::npos) << out;
  EXPECT_NE(out.find(kStatusBenchSilent), std::string::npos) << out;
  EXPECT_EQ(out.find("is in a block"), std::string::npos) << out;
  EXPECT_NE(bench.Cli({"records", "--line", "--gaps", "--csv"}).find(",900,gap,"),
            std::string::npos);
  EXPECT_EQ(bench.Cli({"records", "--line", "--outcome", "green"}), "no rows\n");
  {
    LineDatabase reader(line_);
    web::Source source;
    source.scan = [&](const RecordFilter& filter, std::vector<std::string>& columns,
                      const RowSink& row) { return reader.Scan(filter, columns, row); };
    source.stations = [&](StationStates& states) { return reader.ReadStations(states); };
    const auto board = web::Answer("/api/board", {{"device_id", "900"}}, source,
                                   std::chrono::system_clock::now());
    EXPECT_EQ(board.status, 200);
    EXPECT_NE(board.body.find("\"outcome\":\"killed\""), std::string::npos) << board.body;
    EXPECT_NE(board.body.find("\"station\":\"bench-s\""), std::string::npos) << board.body;
  }

  // The folder starts again: the row of the killed job for good, once.
  bench.Round(0);
  const std::string csv = bench.Cli({"records", "--line", "--csv", "--device-id", "900"});
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << "the header and one row: " << csv;
  EXPECT_NE(csv.find(kStatusKilled), std::string::npos) << csv;
  EXPECT_EQ(bench.Sent().size(), 2u);
  CheckLineInvariant(database_, bench.PerBoard());
}

// Silence is judged by the server's clock: a bench whose clock is a day behind, or a day ahead,
// writes its ports' states at the server's time, and the readers judge them by it (in their own
// clock): the behind one's live job is neither offline nor killed, the ahead one's is killed once
// the server has heard nothing of it for longer than kStationSilentAfter.
TEST_F(LineTest, SilenceIsJudgedByTheServersClockWhateverTheBenchsSays) {
  LineDatabase line(line_);
  line.AllowCreation();
  ASSERT_EQ(line.Connect(), "");
  const auto now = std::chrono::system_clock::now();
  const auto state = [](const std::string& station, long id, std::chrono::hours off) {
    StationState s;
    s.station = station;
    s.port = "/dev/ttyUSB0";
    s.phase = "config";
    s.device_id = id;
    s.seconds = 3;
    s.updated = UtcText(std::chrono::system_clock::now() + off);
    return s;
  };
  ASSERT_EQ(line.PutStations({state("bench-behind", 950, std::chrono::hours(-24)),
                              state("bench-ahead", 951, std::chrono::hours(24))}),
            "");
  StationStates read;
  ASSERT_EQ(line.ReadStations(read), "");
  ASSERT_EQ(read.size(), 2u);
  for (const auto& s : read) {
    const auto at = UtcMoment(s.updated);
    ASSERT_TRUE(at) << s.updated;
    EXPECT_LT(std::chrono::abs(*at - now), std::chrono::minutes(1))
        << s.station << " written at " << s.updated << ", not at the server's time";
  }
  web::Source source;
  source.scan = [&](const RecordFilter& filter, std::vector<std::string>& columns,
                    const RowSink& row) { return line.Scan(filter, columns, row); };
  source.stations = [&](StationStates& states) { return line.ReadStations(states); };
  const auto tiles = web::Answer("/api/now", {}, source, std::chrono::system_clock::now());
  ASSERT_EQ(tiles.status, 200);
  EXPECT_EQ(tiles.body.find("\"offline\":true"), std::string::npos) << tiles.body;
  const auto killed = [&](const std::string& id) {
    return web::Answer("/api/board", {{"device_id", id}}, source, std::chrono::system_clock::now())
               .body.find("\"outcome\":\"killed\"") != std::string::npos;
  };
  EXPECT_FALSE(killed("950")) << "a live job of a bench whose clock is behind";
  EXPECT_FALSE(killed("951"));
  // The server hears nothing more of the bench ahead: silent by the server's clock.
  Psql(database_, std::string("UPDATE quellmark_stations SET updated = ") +
                      "to_char(clock_timestamp() - interval '40 seconds', "
                      "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') WHERE station = 'bench-ahead'");
  EXPECT_TRUE(killed("951")) << "a bench ahead that went silent";
  EXPECT_FALSE(killed("950"));
}

// A bench that runs is not written off: the shift lead's write-off of a station that told the
// line of a port at work within the last minute (by the server's clock) changes nothing, so that
// its places are never given back to be filled twice and its identifiers never made gaps while
// it programs them. Once it has been silent for that long, the write-off goes through.
TEST_F(LineTest, ABenchThatRunsIsNotWrittenOff) {
  Bench lead(line_, 960, 4, 0, "bench-lead");
  Bench running(line_, 960, 4, 1, "bench-running");
  lead.MakeLine();
  ::setenv("QUELLMARK_PAUSE_AT", "id.acked:600000", 1);
  auto run = running.Start({"--rounds", "1"});
  ::unsetenv("QUELLMARK_PAUSE_AT");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((Psql(database_, "SELECT 1 FROM quellmark_stations WHERE station = 'bench-running' AND "
                          "phase = 'config'")
              .empty() ||
          running.Sent().empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(running.Sent(), std::vector<int>{960});
  std::string out = lead.Cli({"line", "write-off", "bench-running"}, 1);
  EXPECT_NE(out.find("bench-running told the line "), std::string::npos) << out;
  EXPECT_NE(out.find("a bench that runs is not written off"), std::string::npos) << out;
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM quellmark_blocks WHERE holder = 'written off'"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM quellmark_gaps"), std::vector<std::string>{"0"});

  // Killed; a minute of silence by the server's clock later, the lead writes it off.
  run->Signal(SIGKILL);
  run->Wait();
  Psql(database_, "UPDATE quellmark_stations SET updated = to_char(clock_timestamp() - interval "
                  "'61 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')");
  out = lead.Cli({"line", "write-off", "bench-running"});
  EXPECT_NE(out.find("written off: bench-running"), std::string::npos) << out;
  EXPECT_NE(out.find("(960..963)"), std::string::npos) << out;
}

// A lock held elsewhere on the line's counter (a long transaction of someone's): the bench's ports
// are refused in the operator's words, "did not answer in time", not in the driver's, and after
// one wait of the server's statement time-out between them, not one per port: every port has
// its answer while the lock is still held.
TEST_F(LineTest, ALockHeldElsewhereIsWaitedForOnceAndSaidInTheOperatorsWords) {
  Bench bench(line_, 980, 1, 3, "bench-locked");  // a block of one: each port asks the line
  bench.MakeLine();
  ChildProcess holder({"/usr/bin/psql", "-X", "-q", "-h", "127.0.0.1", "-p",
                       Env("QUELLMARK_TEST_PG_PORT"), "-U", "bench", "-d", database_, "-c",
                       "BEGIN; SELECT next_id FROM quellmark_counter FOR UPDATE; SELECT "
                       "pg_sleep(25); COMMIT;"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Psql(database_, "SELECT 1 FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND state "
                         "= 'active' AND query LIKE '%FOR UPDATE%'")
             .empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string out = bench.Round(1);
  int status = 0;
  EXPECT_EQ(::waitpid(holder.pid(), &status, WNOHANG), 0)
      << "the lock was given up before every port had its answer: " << out;
  EXPECT_TRUE(bench.Sent().empty());
  std::size_t said = 0;
  for (std::size_t at = 0; (at = out.find("the line's server did not answer in time", at)) !=
                           std::string::npos;
       ++at) {
    ++said;
  }
  EXPECT_GE(said, 3u) << out;
  EXPECT_EQ(out.find("canceling statement"), std::string::npos) << out;
}

// A brand-new bench on a line, with no record of its own, searches for its first board's
// firmware where the line's boards answered, not through the whole list: one rate tried where
// the line's first bench tried four.
TEST_F(LineTest, ABrandNewBenchStartsWhereTheLinesBoardsAnswered) {
  Bench first(line_, 1300, 4, 1, "bench-first", 38400);
  first.MakeLine();
  std::string out = first.Round(0);
  EXPECT_NE(out.find("start config setting.... DeviceId 1300"), std::string::npos) << out;
  Bench next(line_, 1300, 4, 1, "bench-next", 38400);
  out = next.Round(0);
  EXPECT_NE(out.find("start config setting. DeviceId 1304"), std::string::npos) << out;
  EXPECT_NE(out.find("1 of 1 green"), std::string::npos) << out;
}

// A folder copied with its leftover block (a cloned bench PC): the block is claimed on the line by
// the first process that uses it; the copy takes a block of its own.
TEST_F(LineTest, ACopiedFolderNeverUsesTheSameBlock) {
  Bench original(line_, 1000, 10, 1);
  original.MakeLine();
  {
    auto run = original.Start({"--rounds", "1"});
    run->ReadAll();
    ASSERT_EQ(ExitCode(run->Wait()), 0);
  }
  Bench copy(line_, 1000, 10, 1);
  std::filesystem::copy_file(original.dir() / kRecordFileName, copy.dir() / kRecordFileName,
                             std::filesystem::copy_options::overwrite_existing);
  for (Bench* bench : {&original, &copy}) {
    auto run = bench->Start({"--rounds", "2"});
    const std::string out = run->ReadAll();
    ASSERT_EQ(ExitCode(run->Wait()), 0) << out;
  }
  const auto a = original.Sent();
  const auto b = copy.Sent();
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 2u);
  for (const int id : b) {
    EXPECT_EQ(std::count(a.begin(), a.end(), id), 0) << "DeviceId " << id << " went to both";
    EXPECT_GE(id, 1010) << "the copy's identifiers come from a block of its own";
  }
  CheckLineInvariant(database_, {a, b});
}

// Who only looks changes nothing on the server: line status on a new line creates no tables.
TEST_F(LineTest, LineStatusOnANewLineChangesNothing) {
  Bench bench(line_, 40, 5, 1);
  ChildProcess status({QUELLMARK_CLI_BINARY, "line", "status"}, bench.dir().string(), true);
  const std::string out = status.ReadAll();
  EXPECT_EQ(ExitCode(status.Wait()), 1) << out;
  EXPECT_NE(out.find("no Quellmark line here (quellmark-cli line init makes it)"),
            std::string::npos)
      << out;
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM information_schema.tables WHERE table_name "
                            "LIKE 'quellmark%'"),
            std::vector<std::string>{"0"});
}

// A line made by an older version is brought up to date by the next writer: the indexes of the
// readers (time, outcome, station and port) and the stations' table are made, its times become
// timestamps, its rows stay, and a reader's filter is answered from an index.
TEST_F(LineTest, AnOlderLineGetsTheReadersIndexes) {
  {
    LineDatabase line(line_);
    line.AllowCreation();
    ASSERT_EQ(line.Connect(), "");
  }
  // As the version before left it.
  Psql(database_, "DROP INDEX quellmark_jobs_started, quellmark_jobs_ended, "
                  "quellmark_jobs_outcome, quellmark_jobs_station_port, quellmark_jobs_with_gaps");
  Psql(database_, "DROP TABLE quellmark_stations, quellmark_orders, quellmark_order_places");
  Psql(database_, "DROP INDEX quellmark_jobs_work_order");
  Psql(database_, "ALTER TABLE quellmark_jobs DROP COLUMN work_order, DROP COLUMN operator_name");
  Psql(database_, "ALTER TABLE quellmark_line DROP COLUMN server");
  Psql(database_, "DROP TABLE quellmark_recovery");
  Psql(database_, "DROP INDEX quellmark_blocks_station");
  Psql(database_, "UPDATE quellmark_schema SET version = 2");
  Psql(database_, "INSERT INTO quellmark_jobs (uid, started, ended, station, port, mode, outcome, "
                  "update_results, config_results, status, attempts, duration_s) SELECT 'old' || "
                  "n, '2026-11-01T10:00:00.000Z', '2026-11-01T10:00:17.000Z', 'bench-1', "
                  "'ttyUSB0', 'config', 'green', '', '0', 'config setting ok', 1, 17.0 FROM "
                  "generate_series(1, 2000) AS n");
  const auto indexes = [&] {
    return Psql(database_, "SELECT indexname FROM pg_indexes WHERE tablename = 'quellmark_jobs' "
                           "AND indexname LIKE 'quellmark_jobs_%' AND indexname NOT LIKE '%pkey' "
                           "ORDER BY indexname");
  };
  EXPECT_EQ(indexes(), std::vector<std::string>{"quellmark_jobs_device_id"});
  {
    LineDatabase line(line_);
    ASSERT_EQ(line.Connect(), "");
    EXPECT_EQ(line.schema_version(), kLineSchemaVersion);
    RecordFilter filter;
    filter.station = "bench-1";
    filter.since = "2026-11-01";
    RecordTable rows;
    ASSERT_EQ(line.Read(filter, rows), "");
    EXPECT_EQ(rows.rows.size(), 2000u);
  }
  EXPECT_EQ(indexes(),
            (std::vector<std::string>{"quellmark_jobs_device_id", "quellmark_jobs_ended",
                                      "quellmark_jobs_outcome", "quellmark_jobs_started",
                                      "quellmark_jobs_station_port", "quellmark_jobs_with_gaps",
                                      "quellmark_jobs_work_order"}));
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM quellmark_stations"),
            std::vector<std::string>{"0"});
  // The times are timestamps now, read back as the rows wrote them, whatever zone the server is
  // set to, and the filters compare them as times.
  EXPECT_EQ(Psql(database_, "SELECT data_type FROM information_schema.columns WHERE table_name = "
                            "'quellmark_jobs' AND column_name IN ('started', 'ended')"),
            (std::vector<std::string>{"timestamp with time zone", "timestamp with time zone"}));
  Psql(database_, "ALTER DATABASE " + database_ + " SET timezone = 'Asia/Tokyo'");
  {
    LineDatabase line(line_);
    RecordTable rows;
    RecordFilter filter;
    filter.since = "2026-11-01T10:00";
    filter.until = "2026-11-01T10:00:01";
    ASSERT_EQ(line.Read(filter, rows), "");
    ASSERT_EQ(rows.rows.size(), 2000u);
    EXPECT_EQ(rows.Get(0, "started"), "2026-11-01T10:00:00.000Z");
    EXPECT_EQ(rows.Get(0, "ended"), "2026-11-01T10:00:17.000Z");
    filter.until = "2026-11-01T09:59:59";
    ASSERT_EQ(line.Read(filter, rows), "");
    EXPECT_TRUE(rows.rows.empty());
  }
  Psql(database_, "ANALYZE quellmark_jobs");
  const auto plan = Psql(database_, "EXPLAIN SELECT uid FROM quellmark_jobs WHERE started >= "
                                    "'2026-11-02' ORDER BY started");
  ASSERT_FALSE(plan.empty());
  EXPECT_NE(plan[0].find("quellmark_jobs_started"), std::string::npos) << plan[0];
}

// A line is made once, on purpose, by line init: a bench on a server without one (new, or
// recreated after it was lost) makes no tables and hands out no identifier, so it cannot start a
// counter of its own below what other benches programmed. line init starts above every identifier
// its folder holds, and only once.
TEST_F(LineTest, OnlyLineInitMakesALineAndSeedsItOnce) {
  Bench bench(line_, 40, 5, 1);
  const auto tables = [&] {
    return Psql(database_,
                "SELECT count(*) FROM information_schema.tables WHERE table_name LIKE "
                "'quellmark%'");
  };
  {
    auto run = bench.Start({"--rounds", "1"});
    const std::string out = run->ReadAll();
    EXPECT_EQ(ExitCode(run->Wait()), 1) << out;
    EXPECT_NE(out.find("no Quellmark line here"), std::string::npos) << out;
    EXPECT_TRUE(bench.Sent().empty()) << "an identifier went out without a line";
    EXPECT_EQ(tables(), std::vector<std::string>{"0"}) << "a bench made the line's tables";
  }
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* said;
  } cases[] = {
      // The folder's next identifier is 40 (its settings file): the line may not start below.
      {{"--first", "39"},
       1,
       "next DeviceId is 40 (its record and settings file): the line's first "
       "DeviceId must not be below it"},
      // Without --first, at the folder's next identifier. Said on a line of its own (a sanitizer
      // build's report may come before it, on the same pipe).
      {{}, 0, "the line's first DeviceId: 40\n"},
      {{"--first", "7000"}, 1, "the line's counter stands at 40 already"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{QUELLMARK_CLI_BINARY, "line", "init"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess init(args, bench.dir().string(), true);
    const std::string out = init.ReadAll();
    EXPECT_EQ(ExitCode(init.Wait()), c.exit) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
  EXPECT_NE(tables(), std::vector<std::string>{"0"});
  auto run = bench.Start({"--rounds", "2"});
  const std::string ran = run->ReadAll();
  ASSERT_EQ(ExitCode(run->Wait()), 0) << ran;
  EXPECT_EQ(bench.Sent(), (std::vector<int>{40, 41}));
}

// A row the line refuses for good is set aside with its reason, and the rows after it still arrive.
TEST_F(LineTest, ARowTheLineRefusesIsSetAsideAndTheRestArrive) {
  Bench bench(line_, 500, 10, 2);
  bench.MakeLine();
  bool ok = false;
  Psql(database_, "ALTER TABLE quellmark_jobs ADD CONSTRAINT not_501 CHECK (device_id <> 501)",
       &ok);
  ASSERT_TRUE(ok);
  auto run = bench.Start({"--rounds", "2"});
  const std::string out = run->ReadAll();
  ASSERT_EQ(ExitCode(run->Wait()), 0) << out;
  EXPECT_NE(out.find("1 refused by the line's database for good"), std::string::npos) << out;
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM quellmark_jobs"), std::vector<std::string>{"3"});
  std::int64_t rows = -1, gaps = -1;
  EXPECT_EQ(ProductionRecord(bench.dir() / kRecordFileName).CountWaiting(rows, gaps), "");
  EXPECT_EQ(rows, 0) << "nothing is held back";
  ChildProcess status({QUELLMARK_CLI_BINARY, "line", "status"}, bench.dir().string());
  const std::string text = status.ReadAll();
  status.Wait();
  EXPECT_NE(text.find("refused by the line for good, kept here: 1\n  row "), std::string::npos)
      << text;
  EXPECT_NE(text.find("not_501"), std::string::npos) << text;
}

// Once a folder has taken identifiers from a line, they come from the line or not at all: a
// [Line] section made unusable, blank or removed programs no identifier.
TEST_F(LineTest, AFolderThatLostItsLineProgramsNoIdentifier) {
  Bench bench(line_, 900, 5, 1);
  bench.MakeLine();
  {
    auto run = bench.Start({"--rounds", "1"});
    run->ReadAll();
    ASSERT_EQ(ExitCode(run->Wait()), 0);
  }
  const auto before = bench.Sent();
  for (const std::string& section : {"[Line]\ndsn=" + line_ + "\nblock=0\n",
                                    std::string("[Line]\ndsn=\n"), std::string()}) {
    std::ofstream(bench.dir() / "qmComConfig")
        << "[Quellmark]\nbaudrate=9600\nDeviceId=900\nfun_89=" << kDeviceIdAccessCode << "\n" << section;
    auto run = bench.Start({"--rounds", "1"});
    const std::string out = run->ReadAll();
    EXPECT_EQ(ExitCode(run->Wait()), 1) << section << out;
    EXPECT_EQ(bench.Sent(), before) << "no identifier sent with\n" << section;
  }
}

// The edges of a line: the last block is shorter, never refused while identifiers are left; a run
// refused before its job gives the folder's block back, so that the next process finds nothing
// left by a process that died in a job.
TEST_F(LineTest, TheTopOfTheRangeAndARefusedRunLeaveNothingBehind) {
  Bench bench(line_, 65533, 5, 1);
  bench.MakeLine();
  auto run = bench.Start({"--rounds", "4"});
  const std::string out = run->ReadAll();
  run->Wait();
  EXPECT_EQ(bench.Sent(), (std::vector<int>{65533, 65534, 65535})) << out;
  EXPECT_NE(out.find("used up"), std::string::npos) << out;

  ChildProcess refused({QUELLMARK_CLI_BINARY, "run", "--only-config", "--port", "ttyQUELLMARKNONE",
                        "--set", "DeviceId=7"},
                       bench.dir().string(), true);
  const std::string refusal = refused.ReadAll();
  EXPECT_EQ(ExitCode(refused.Wait()), 2) << refusal;
  LineBlock block;
  ASSERT_EQ(ProductionRecord(bench.dir() / kRecordFileName).LoadBlock(block), "");
  EXPECT_FALSE(block.in_use) << "the refused run left the block in use";
  auto next = bench.Start({"--rounds", "1"});
  next->ReadAll();
  next->Wait();
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM quellmark_gaps WHERE reason LIKE 'left by%'"),
            std::vector<std::string>{"0"});
  std::cout << "line edges: " << CheckLineInvariant(database_, bench.PerBoard())
            << " identifiers checked\n";
}

// A folder whose line never answered took nothing from it: without the [Line] section its own
// counter hands out identifiers again.
TEST(LineWithoutServerTest, AFolderWhoseLineNeverAnsweredKeepsItsOwnCounter) {
  test::TempDir dir;
  const std::string settings = "[Quellmark]\nbaudrate=9600\nDeviceId=50\nfun_89=" +
                               std::to_string(kDeviceIdAccessCode) + "\n";
  std::ofstream(dir / "qmComConfig")
      << settings << "[Line]\ndsn=Driver=PostgreSQL Unicode;Servername=127.0.0.1;Port=1;"
      << "Database=none;Username=bench\n";
  SimOptions options;
  options.firmware_rate = 115200;
  std::vector<std::unique_ptr<PtyBoard>> boards;
  const auto run = [&] {
    boards.push_back(std::make_unique<PtyBoard>(options));
    EXPECT_TRUE(boards.back()->Start());
    ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--only-config", "--port",
                      boards.back()->port_name()},
                     dir.path().string(), true);
    const std::string out = cli.ReadAll();
    return std::pair(ExitCode(cli.Wait()), out);
  };
  EXPECT_EQ(run().first, 1);
  EXPECT_TRUE(IdsSent(*boards.back()).empty());
  std::ofstream(dir / "qmComConfig") << settings;
  const auto [exit, out] = run();
  EXPECT_EQ(exit, 0) << out;
  EXPECT_EQ(IdsSent(*boards.back()), std::vector<int>{50});
}

// A bench's folder copied while the bench runs (cp -a of the folder, its record with it): the
// copy neither claims nor retires the block the running bench holds, nor settles what it took,
// so no line gap names an identifier the running bench then programs.
TEST_F(LineTest, AFolderCopiedWhileItsBenchRunsLeavesTheRunningBenchAlone) {
  Bench original(line_, 400, 5, 1);
  Bench copy(line_, 400, 5, 1);
  original.MakeLine();
  {
    auto warm = original.Start({"--rounds", "1"});
    warm->ReadAll();
    ASSERT_EQ(ExitCode(warm->Wait()), 0);
  }
  // Held up with its next identifier taken, its block in use.
  ::setenv("QUELLMARK_PAUSE_AT", "id.reserved:6000", 1);
  auto running = original.Start({"--rounds", "2"});
  ::unsetenv("QUELLMARK_PAUSE_AT");
  const ProductionRecord record(original.dir() / kRecordFileName);
  for (int i = 0; i < 250; ++i) {
    RecordTable ledger;
    if (record.ReadLedger(ledger).empty() && ledger.rows.size() == 2 &&
        ledger.Get(1, "state") == kLedgerTaken) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const char* name : {"production.sqlite", "production.sqlite-wal"}) {
    if (std::filesystem::exists(original.dir() / name)) {
      std::filesystem::copy_file(original.dir() / name, copy.dir() / name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  auto copied = copy.Start({"--rounds", "1"});
  const std::string copy_out = copied->ReadAll();
  EXPECT_EQ(ExitCode(copied->Wait()), 0) << copy_out;
  const std::string out = running->ReadAll();
  EXPECT_EQ(ExitCode(running->Wait()), 0) << out;
  EXPECT_EQ(original.Sent(), (std::vector<int>{400, 401, 402}));
  EXPECT_GE(copy.Sent().at(0), 405) << "the copy reserves a block of its own";
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM quellmark_gaps WHERE first_id <= 402 AND "
                            "last_id >= 400"),
            std::vector<std::string>{"0"});
  std::cout << "copied while running: "
            << CheckLineInvariant(database_, {original.Sent(), copy.Sent()})
            << " identifiers checked\n";
}

// The line's server going back in time (a dump taken mid-shift restored over it): every bench
// remembers what the line gave it, so the first to start again halts the line for all, none
// hands out an identifier twice, and `line recover` in each bench's folder brings the line back
// above everything they hold, with their rows sent again.
TEST_F(LineTest, ARestoredServerHandsOutNothingTwice) {
  Bench a(line_, 200, 2, 1);
  Bench b(line_, 200, 2, 1);
  a.MakeLine();
  const auto round = [](Bench& bench, const std::string& rounds, int exit) {
    auto run = bench.Start({"--rounds", rounds});
    const std::string out = run->ReadAll();
    EXPECT_EQ(ExitCode(run->Wait()), exit) << out;
    return out;
  };
  const auto cli = [](Bench& bench, std::vector<std::string> args) {
    args.insert(args.begin(), QUELLMARK_CLI_BINARY);
    ChildProcess p(args, bench.dir().string(), true);
    std::string out = p.ReadAll();
    EXPECT_EQ(ExitCode(p.Wait()), 0) << out;
    return out;
  };
  round(a, "1", 0);
  round(b, "1", 0);
  test::TempDir backup;
  ASSERT_TRUE(ServerTool("/usr/bin/pg_dump", database_,
                         {"--clean", "--if-exists", "-f", (backup / "line.sql").string()}));
  round(a, "2", 0);
  round(b, "2", 0);
  ASSERT_TRUE(ServerTool("/usr/bin/psql", database_, {"-f", (backup / "line.sql").string()}));

  // The first bench to start finds the counter below what it was given, and halts the line.
  EXPECT_NE(round(a, "1", 1).find("went back in time"), std::string::npos);
  EXPECT_NE(round(b, "1", 1).find("the line waits for this bench"), std::string::npos);
  // Recovered from one folder, the other still knows better: halted again until its turn.
  EXPECT_NE(cli(a, {"line", "recover"}).find("the line runs again"), std::string::npos);
  EXPECT_NE(round(b, "1", 1).find("went back in time"), std::string::npos);
  cli(b, {"line", "recover"});
  round(a, "2", 0);
  round(b, "2", 0);

  std::vector<int> all = a.Sent();
  for (const int id : b.Sent()) all.push_back(id);
  std::vector<int> once = all;
  std::sort(once.begin(), once.end());
  EXPECT_EQ(std::adjacent_find(once.begin(), once.end()), once.end()) << "an identifier twice";
  EXPECT_EQ(all.size(), 10u);
  std::cout << "restored server: " << CheckLineInvariant(database_, {a.Sent(), b.Sent()})
            << " identifiers checked\n";
}

// A dump taken mid-shift restored over the line's database, and then a brand-new bench, with no
// memory of the line, is the first to ask for identifiers: the line finds the restore by itself
// (its counter's table is not the one that handed out the identifiers) and halts; the new bench
// programs nothing until `line recover` in the old bench's folder, and then nothing twice.
TEST_F(LineTest, ARestoreIsFoundOutByABrandNewBenchToo) {
  Bench old_bench(line_, 300, 2, 1);
  old_bench.MakeLine();
  const auto round = [](Bench& bench, int exit) {
    auto run = bench.Start({"--rounds", "1"});
    const std::string out = run->ReadAll();
    EXPECT_EQ(ExitCode(run->Wait()), exit) << out;
    return out;
  };
  round(old_bench, 0);
  test::TempDir backup;
  ASSERT_TRUE(ServerTool("/usr/bin/pg_dump", database_,
                         {"--clean", "--if-exists", "-f", (backup / "line.sql").string()}));
  round(old_bench, 0);
  round(old_bench, 0);
  ASSERT_TRUE(ServerTool("/usr/bin/psql", database_, {"-f", (backup / "line.sql").string()}));

  Bench new_bench(line_, 1, 2, 1);
  // Its line status, with no memory of the line, sees the restore by the server's facts.
  ChildProcess status({QUELLMARK_CLI_BINARY, "line", "status"}, new_bench.dir().string(), true);
  const std::string seen = status.ReadAll();
  EXPECT_EQ(ExitCode(status.Wait()), 0) << seen;
  EXPECT_NE(seen.find("went back in time: the line's server is not the one that handed out its "
                      "identifiers"),
            std::string::npos)
      << seen;
  const std::string halted = round(new_bench, 1);
  EXPECT_NE(halted.find("the line's server is not the one that handed out its identifiers"),
            std::string::npos)
      << halted;
  EXPECT_NE(halted.find("quellmark-cli line recover in each bench's folder"), std::string::npos)
      << halted;
  EXPECT_TRUE(new_bench.Sent().empty()) << "an identifier from a line that went back in time";
  EXPECT_NE(Psql(database_, "SELECT halted FROM quellmark_line").front().find("restored"),
            std::string::npos);

  ChildProcess recover({QUELLMARK_CLI_BINARY, "line", "recover"}, old_bench.dir().string(), true);
  const std::string recovered = recover.ReadAll();
  ASSERT_EQ(ExitCode(recover.Wait()), 0) << recovered;
  round(new_bench, 0);
  round(old_bench, 0);
  std::vector<int> all = old_bench.Sent();
  for (const int id : new_bench.Sent()) all.push_back(id);
  EXPECT_EQ(all.size(), 5u);
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size()) << "an identifier twice";
  std::cout << "a restore found by a new bench: "
            << CheckLineInvariant(database_, {old_bench.Sent(), new_bench.Sent()})
            << " identifiers checked\n";
}

// A dump taken mid-shift restored over the line's database: the line waits for every bench it
// knows. Recovered in two folders of three, it hands out nothing, and the third refuses until
// `line recover` has run in its folder; a bench that joined after the dump was taken, whose block
// the restored line has no record of, halts the line when it starts, until its own recovery has
// sent its rows again. No identifier goes to two boards, and every board's is on the line once.
TEST_F(LineTest, AfterARestoreTheLineWaitsForEveryBenchThatMayHoldItsIdentifiers) {
  Bench a(line_, 500, 2, 1, "bench-a");
  Bench b(line_, 500, 2, 1, "bench-b");
  Bench c(line_, 500, 2, 1, "bench-c");
  a.MakeLine();
  for (Bench* bench : {&a, &b, &c}) bench->Round(0);
  test::TempDir backup;
  ASSERT_TRUE(ServerTool("/usr/bin/pg_dump", database_,
                         {"--clean", "--if-exists", "-f", (backup / "line.sql").string()}));
  // After the dump: a new bench's first block, then one more of c's, above it.
  Bench d(line_, 500, 2, 1, "bench-d");
  d.Round(0);
  c.Round(0);
  c.Round(0);
  ASSERT_TRUE(ServerTool("/usr/bin/psql", database_, {"-f", (backup / "line.sql").string()}));

  std::string out = a.Cli({"line", "recover"});
  EXPECT_NE(out.find("the line stays halted: it waits for line recover in the folders of bench-b, "
                     "bench-c"),
            std::string::npos)
      << out;
  const std::size_t a_before = a.Sent().size();
  EXPECT_NE(a.Round(1).find("the line is halted"), std::string::npos);
  EXPECT_EQ(a.Sent().size(), a_before) << "a recovered bench takes nothing while the line waits";
  EXPECT_NE(b.Round(1).find("the line waits for this bench"), std::string::npos);
  EXPECT_NE(b.Cli({"line", "recover"}).find("folders of bench-c"), std::string::npos);
  out = a.Cli({"line", "status"});
  EXPECT_NE(out.find("halted: the line's server went back in time; waiting for line recover in "
                     "bench-c"),
            std::string::npos)
      << out;
  EXPECT_NE(c.Cli({"line", "recover"}).find("the line runs again"), std::string::npos);

  // The line never knew d: its block is below the counter now, and its first row is not on it.
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM quellmark_jobs WHERE station = 'bench-d'"),
            std::vector<std::string>{"0"});
  out = d.Round(1);
  EXPECT_NE(out.find("the line has no record of the block that gave this bench"),
            std::string::npos)
      << out;
  EXPECT_EQ(d.Sent().size(), 1u);
  EXPECT_NE(a.Round(1).find("the line is halted"), std::string::npos);
  EXPECT_NE(d.Cli({"line", "recover"}).find("the line runs again"), std::string::npos);
  for (Bench* bench : {&a, &b, &c, &d}) bench->Round(0);

  std::vector<int> all;
  for (Bench* bench : {&a, &b, &c, &d}) {
    for (const int id : bench->Sent()) all.push_back(id);
  }
  EXPECT_EQ(all.size(), 10u);
  std::cout << "a restore and every bench's recovery: "
            << CheckLineInvariant(database_, {a.Sent(), b.Sent(), c.Sent(), d.Sent()})
            << " identifiers checked\n";
}

// A bench that joined after the dump was taken is forgotten in the recovery: the line runs again
// without it, and a known bench's new block covers the last block the late bench was given. At
// its next start the late bench finds that the line has no block of its own there (another
// bench's over the same numbers is no record of it) and halts the line; its recovery sends its
// rows again and fences what the line gave again over them, so that nothing else goes twice and
// nothing of its block is left untraced.
TEST_F(LineTest, ALateBenchForgottenInTheRecoveryHaltsTheLineAtItsNextStart) {
  Bench a(line_, 500, 2, 1, "bench-a");
  Bench b(line_, 500, 2, 1, "bench-b");
  Bench c(line_, 500, 2, 1, "bench-c");
  a.MakeLine();
  for (Bench* bench : {&a, &b, &c}) bench->Round(0);  // 500, 502, 504
  test::TempDir backup;
  ASSERT_TRUE(ServerTool("/usr/bin/pg_dump", database_,
                         {"--clean", "--if-exists", "-f", (backup / "line.sql").string()}));
  Bench late(line_, 500, 4, 1, "bench-late");
  late.Round(0);  // 506..509: 506
  late.Round(0);  // 507
  ASSERT_TRUE(ServerTool("/usr/bin/psql", database_, {"-f", (backup / "line.sql").string()}));
  for (Bench* bench : {&a, &b}) bench->Cli({"line", "recover"});
  EXPECT_NE(c.Cli({"line", "recover"}).find("the line runs again"), std::string::npos);

  // The known benches run: the line gives the late bench's numbers again, unknowingly.
  a.Round(0);  // 501
  a.Round(0);  // 506..507: 506
  c.Round(0);  // 505
  c.Round(0);  // 508..509, over the late bench's last block: 508
  std::set<int> unknowable;
  for (const int id : late.Sent()) {
    for (Bench* known : {&a, &b, &c}) {
      const auto sent = known->Sent();
      if (std::count(sent.begin(), sent.end(), id)) unknowable.insert(id);
    }
  }
  EXPECT_EQ(unknowable, std::set<int>{506});

  const std::string out = late.Round(1);
  EXPECT_NE(out.find("the line has no record of the block that gave this bench DeviceId 509"),
            std::string::npos)
      << out;
  EXPECT_EQ(late.Sent().size(), 2u) << "the late bench took nothing of its block";
  EXPECT_NE(b.Round(1).find("the line is halted"), std::string::npos);
  EXPECT_NE(late.Cli({"line", "recover"}).find("the line runs again"), std::string::npos);
  EXPECT_EQ(Psql(database_, "SELECT count(*) FROM quellmark_jobs WHERE station = 'bench-late'"),
            std::vector<std::string>{"2"})
      << "its rows from after the dump are on the line";
  for (int round = 0; round < 2; ++round) {
    for (Bench* bench : {&a, &b, &c, &late}) bench->Round(0);
  }

  // Every identifier of the late bench's block is on a row or in a gap.
  for (int id = 506; id <= 509; ++id) {
    const auto found = Psql(database_,
                            "SELECT (SELECT count(*) FROM quellmark_jobs WHERE device_id = " +
                                std::to_string(id) +
                                ") + (SELECT count(*) FROM quellmark_gaps WHERE first_id <= " +
                                std::to_string(id) + " AND last_id >= " + std::to_string(id) + ")");
    EXPECT_NE(found, std::vector<std::string>{"0"}) << "DeviceId " << id << " untraced";
  }
  std::cout << "a late bench forgotten in the recovery: "
            << CheckLineInvariant(database_, {a.Sent(), b.Sent(), c.Sent(), late.Sent()},
                                  unknowable)
            << " identifiers checked\n";
}

// A bench that cannot come back, written off by the shift lead while the restored line waits for
// it: what the line gave it and has no row of becomes a gap, and with --above the counter skips
// what it may have taken after the dump; the line runs again, and its folder, should it come
// back, takes nothing until line recover has run there.
TEST_F(LineTest, ABenchWrittenOffWhileTheLineWaitsSkipsWhatItMayHold) {
  Bench a(line_, 700, 4, 1, "bench-a");
  Bench lost(line_, 700, 4, 1, "bench-lost");
  a.MakeLine();
  a.Round(0);     // 700..703: 700
  lost.Round(0);  // 704..707: 704
  test::TempDir backup;
  ASSERT_TRUE(ServerTool("/usr/bin/pg_dump", database_,
                         {"--clean", "--if-exists", "-f", (backup / "line.sql").string()}));
  for (int i = 0; i < 4; ++i) lost.Round(0);  // 705..707, then 708..711: 708
  ASSERT_TRUE(ServerTool("/usr/bin/psql", database_, {"-f", (backup / "line.sql").string()}));
  EXPECT_NE(a.Cli({"line", "recover"}).find("folders of bench-lost"), std::string::npos);

  // The shift lead knows the lost bench's last DeviceId (its window showed 709 next).
  std::string out = a.Cli({"line", "write-off", "bench-lost", "--above", "709"});
  EXPECT_NE(out.find("written off: bench-lost"), std::string::npos) << out;
  EXPECT_NE(out.find("gaps (they may be on a board): 5 (705..707, 708..709)"), std::string::npos)
      << out;
  EXPECT_NE(out.find("the line runs again"), std::string::npos) << out;
  EXPECT_EQ(Psql(database_, "SELECT first_id || '..' || last_id || ' ' || reason FROM "
                            "quellmark_gaps WHERE station = 'bench-lost' ORDER BY first_id"),
            (std::vector<std::string>{
                "705..707 may be on a board: its bench was written off after the line's server "
                "went back in time",
                "708..709 may be on a board: its bench was written off after the line's server "
                "went back in time"}));
  // The readers show them for the identifiers they are.
  out = a.Cli({"records", "--line", "--device-id", "706"});
  EXPECT_NE(out.find("705..707  bench-lost  noted "), std::string::npos) << out;
  EXPECT_NE(out.find("may be on a board: its bench was written off"), std::string::npos) << out;
  a.Round(0);
  a.Round(0);
  EXPECT_EQ(a.Sent(), (std::vector<int>{700, 701, 702}));
  a.Round(0);
  a.Round(0);  // a's next block, above what the lost bench may hold
  EXPECT_EQ(a.Sent().back(), 710);

  // The lost bench comes back after all: nothing until line recover in its folder.
  EXPECT_NE(lost.Round(1).find("this bench was written off by the shift lead"),
            std::string::npos);
  EXPECT_EQ(lost.Sent().size(), 5u);
  // Its recovery sends its rows again; the rest of its block is not its own any more.
  lost.Cli({"line", "recover"});
  lost.Round(0);
  EXPECT_EQ(lost.Sent().back(), 714);
  std::vector<int> all = a.Sent();
  for (const int id : lost.Sent()) all.push_back(id);
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size()) << "an identifier twice";
}

// A line on a server of its own fails over to a standby made with pg_basebackup that never
// received the last block the primary handed out. The promoted server starts a timeline of its
// own: a brand-new bench finds the failover by itself, the bench that was given the lost block
// finds the counter below it, and after line recover no identifier goes to two boards, every one
// on the line once.
TEST_F(LineTest, AStandbyPromotedWithoutTheLastBlockHandsOutNothingTwice) {
  const std::string primary = std::to_string(FreePort());
  const std::string promoted = std::to_string(FreePort());
  ASSERT_NE(primary, "0");
  ASSERT_NE(promoted, primary);
  OwnServer server(primary, {promoted});
  ASSERT_TRUE(server.Start(database_));

  Bench a(line_ + ";Port=" + primary, 800, 2, 1, "bench-a");
  a.MakeLine();
  a.Round(0);  // 800..801: 800
  ASSERT_TRUE(ServerControl({"pair-standby", primary}));
  a.Round(0);  // 801
  a.Round(0);  // 802..803, which the standby never receives: 802

  // The primary fails; the standby is promoted on a port of its own.
  ASSERT_TRUE(ServerControl({"pair-promote", primary, promoted}));
  ::setenv("QUELLMARK_TEST_PG_PORT", promoted.c_str(), 1);
  ASSERT_EQ(Psql(database_, "SELECT next_id FROM quellmark_counter"),
            std::vector<std::string>{"802"})
      << "the promoted server lacks the last block";
  const std::string failed_over = line_ + ";Port=" + promoted;
  a.SetLine(failed_over);
  Bench b(failed_over, 800, 2, 1, "bench-b");

  const std::string halted = b.Round(1);
  EXPECT_NE(halted.find("the line's server is not the one that handed out its identifiers"),
            std::string::npos)
      << halted;
  EXPECT_TRUE(b.Sent().empty());
  EXPECT_NE(a.Round(1).find("the line is halted"), std::string::npos);
  EXPECT_NE(a.Cli({"line", "recover"}).find("next DeviceId on the line: 804"), std::string::npos);
  // Every bench's folder, the new one's too (the line knows its ports).
  EXPECT_NE(b.Cli({"line", "recover"}).find("the line runs again"), std::string::npos);
  b.Round(0);
  a.Round(0);  // the rest of its block: 803
  a.Round(0);
  std::vector<int> all = a.Sent();
  for (const int id : b.Sent()) all.push_back(id);
  EXPECT_EQ(all.size(), 6u);
  std::cout << "a failover without the last block: "
            << CheckLineInvariant(database_, {a.Sent(), b.Sent()}) << " identifiers checked\n";
}

// A physical copy of the line's server restored in its place (pg_basebackup): the server's
// system, timeline and objects are those that handed out the identifiers, so only the counter,
// below the block the recovering folder was given, tells that the line went back in time. The
// first line recover makes the line wait for every bench it knows, and no bench that was not
// recovered takes anything: nothing twice, nothing untraced.
TEST_F(LineTest, APhysicalCopyRestoredMakesTheLineWaitForEveryBench) {
  const std::string port = std::to_string(FreePort());
  ASSERT_NE(port, "0");
  OwnServer server(port, {});
  ASSERT_TRUE(server.Start(database_));
  const std::string line = line_ + ";Port=" + port;
  Bench a(line, 900, 2, 1, "bench-a");
  Bench b(line, 900, 2, 1, "bench-b");
  Bench c(line, 900, 2, 1, "bench-c");
  a.MakeLine();
  for (Bench* bench : {&a, &b, &c}) bench->Round(0);  // 900, 902, 904
  ASSERT_TRUE(ServerControl({"pair-copy", port}));
  a.Round(0);  // 901
  a.Round(0);  // 906..907: 906
  b.Round(0);  // 903
  c.Round(0);  // 905
  c.Round(0);  // 908..909: 908
  ASSERT_TRUE(ServerControl({"pair-restore", port}));
  ASSERT_EQ(Psql(database_, "SELECT next_id FROM quellmark_counter"),
            std::vector<std::string>{"906"})
      << "the copy is the line as it stood";
  // Before any bench has asked for a block, line status says what it sees and the way back.
  std::string out = a.Cli({"line", "status"});
  EXPECT_NE(out.find("went back in time: the line's counter stands at 906, not above 907"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("the way back: quellmark-cli line recover in this folder"), std::string::npos)
      << out;

  out = a.Cli({"line", "recover"});
  EXPECT_NE(out.find("the line stays halted: it waits for line recover in the folders of bench-b, "
                     "bench-c"),
            std::string::npos)
      << out;
  const std::size_t b_before = b.Sent().size();
  EXPECT_NE(b.Round(1).find("the line waits for this bench"), std::string::npos);
  EXPECT_EQ(b.Sent().size(), b_before) << "a bench not recovered takes nothing";
  b.Cli({"line", "recover"});
  EXPECT_NE(c.Cli({"line", "recover"}).find("the line runs again"), std::string::npos);
  for (Bench* bench : {&a, &b, &c}) bench->Round(0);

  std::vector<int> all;
  for (Bench* bench : {&a, &b, &c}) {
    for (const int id : bench->Sent()) all.push_back(id);
  }
  EXPECT_EQ(all.size(), 11u);
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), all.size()) << "an identifier twice";
  std::cout << "a physical copy restored: "
            << CheckLineInvariant(database_, {a.Sent(), b.Sent(), c.Sent()})
            << " identifiers checked\n";
}

// A line's database dropped and made again is empty: a bench that worked on the line takes it for
// an error, never for a new line, until `line recover` makes it the line again above all the
// bench holds.
TEST_F(LineTest, AnEmptyServerWhereALineHadBeenIsNoNewLine) {
  Bench a(line_, 300, 2, 1);
  a.MakeLine();
  auto first = a.Start({"--rounds", "2"});
  first->ReadAll();
  ASSERT_EQ(ExitCode(first->Wait()), 0);
  bool ok = false;
  Psql("quellmark_line", "DROP DATABASE " + database_ + " WITH (FORCE)", &ok);
  ASSERT_TRUE(ok);
  Psql("quellmark_line", "CREATE DATABASE " + database_, &ok);
  ASSERT_TRUE(ok);
  // Neither the bench that worked on the line nor a brand-new one (which cannot tell a recreated
  // database from a new one) makes a line there or hands out an identifier.
  Bench newcomer(line_, 1, 2, 1);
  for (Bench* bench : {&a, &newcomer}) {
    auto refused = bench->Start({"--rounds", "1"});
    const std::string out = refused->ReadAll();
    EXPECT_EQ(ExitCode(refused->Wait()), 1) << out;
    EXPECT_NE(out.find("no Quellmark line here"), std::string::npos) << out;
    EXPECT_EQ(Psql(database_, "SELECT count(*) FROM pg_tables WHERE tablename LIKE 'quellmark%'"),
              std::vector<std::string>{"0"})
        << "no new line was made";
  }
  EXPECT_TRUE(newcomer.Sent().empty());
  // line init is not the way back for a folder that holds the line's identifiers.
  {
    ChildProcess init({QUELLMARK_CLI_BINARY, "line", "init", "--first", "1"}, a.dir().string(),
                      true);
    const std::string out = init.ReadAll();
    EXPECT_EQ(ExitCode(init.Wait()), 1) << out;
    EXPECT_NE(out.find("quellmark-cli line recover"), std::string::npos) << out;
  }

  ChildProcess recover({QUELLMARK_CLI_BINARY, "line", "recover"}, a.dir().string(), true);
  const std::string recovered = recover.ReadAll();
  ASSERT_EQ(ExitCode(recover.Wait()), 0) << recovered;
  EXPECT_NE(recovered.find("sent again: 2 rows"), std::string::npos) << recovered;
  auto again = a.Start({"--rounds", "2"});
  const std::string after = again->ReadAll();
  ASSERT_EQ(ExitCode(again->Wait()), 0) << after;
  EXPECT_EQ(a.Sent(), (std::vector<int>{300, 301, 302, 303}));
  std::cout << "recreated server: " << CheckLineInvariant(database_, {a.Sent()})
            << " identifiers checked\n";
}

TEST(LineSettingsTest, TheLineSection) {
  const struct {
    const char* section;
    std::string connection;
    int block;
    bool refused;
  } cases[] = {
      {"", "", kDefaultLineBlock, false},
      {"[Line]\ndsn=quellmark_line\n", "DSN=quellmark_line", kDefaultLineBlock, false},
      {"[Line]\ndsn=DSN=x;Database=y\nblock=5\n", "DSN=x;Database=y", 5, false},
      {"[Line]\ndsn=DSN=x;PWD=secret\n", "", kDefaultLineBlock, true},
      {"[Line]\ndsn=DSN=x; password = secret\n", "", kDefaultLineBlock, true},
      // The driver's own ways of passing one on.
      {"[Line]\ndsn=DSN=x;pqopt={password=secret}\n", "", kDefaultLineBlock, true},
      {"[Line]\ndsn=DSN=x;pqopt={sslmode=require password = secret}\n", "", kDefaultLineBlock,
       true},
      {"[Line]\ndsn=DSN=x;pqopt={sslmode=require}\n", "DSN=x;pqopt={sslmode=require}",
       kDefaultLineBlock, false},
      {"[Line]\ndsn=x\nblock=0\n", "", kDefaultLineBlock, true},
      {"[Line]\ndsn=x\nblock=1001\n", "", kDefaultLineBlock, true},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::ofstream(dir / "qmComConfig") << "[Quellmark]\nDeviceId=1\n" << c.section;
    const LineSettings line = ReadLineSettings(dir / "qmComConfig");
    EXPECT_EQ(line.connection, c.connection) << c.section;
    EXPECT_EQ(line.block, c.block) << c.section;
    EXPECT_EQ(!line.error.empty(), c.refused) << c.section;
    EXPECT_EQ(line.error.find("secret"), std::string::npos) << "a password is never repeated";
  }
}

}  // namespace
}  // namespace quellmark

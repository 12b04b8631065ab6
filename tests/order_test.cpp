// Work orders: benches (quellmark-cli processes in folders of their own, with simulated boards)
// working on one order, on the line's PostgreSQL server of the test command and in a folder
// without a line. An order never gets more green boards than its quantity, a board whose image
// is not the order's is not touched, and every row carries its order and operator.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "jobs/production/OrderBook.h"
#include "record/ProductionRecord.h"
#include "record/line/LineDatabase.h"
#include "settings/AccessCodes.h"
#include "sim/PtyBoard.h"
#include "support/Frames.h"
#include "support/Line.h"
#include "support/OrderBench.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using test::ChildProcess;
using test::ExitCode;
using test::OrderBench;

// Makes the line from `bench`'s folder (line init) and an order of `quantity` boards of its image
// on it, as a shift lead does.
void MakeLineAndOrder(OrderBench& bench, const std::string& order, int quantity) {
  {
    auto [out, code] = bench.Cli({"line", "init"});
    ASSERT_EQ(code, 0) << out;
  }
  auto [out, code] = bench.Cli(
      {"order", "new", order, "--quantity", std::to_string(quantity), "--image", "fw.bin"});
  ASSERT_EQ(code, 0) << out;
}

TEST(OrderTest, TwoBenchesOnALineShareAnOrderAndNeverMakeMoreThanItWants) {
  std::string database;
  const std::string line = test::NewLineDatabase(&database);
  if (line.empty()) GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
  OrderBench a(line, 100, 2);
  OrderBench b(line, 100, 2);
  // An image one byte off: its bench's board must not be touched.
  OrderBench off(line, 100, 1, 'y');
  {
    auto [out, code] = a.Cli({"line", "init"});
    ASSERT_EQ(code, 0) << out;
  }
  {
    auto [out, code] = a.Cli({"order", "new", "WO-6", "--quantity", "6", "--image", "fw.bin",
                              "--set", "tank_height=1200", "--set", "filter=3"});
    ASSERT_EQ(code, 0) << out;
  }

  // Both benches run a round at once: four boards, four places. In the second round four
  // boards contend for the last two places; then the order is complete for both benches.
  // A round whose boards all ended as they should exits 0, slots refused because the order
  // filled up included: that is the order's end, not a failure.
  std::vector<int> codes;
  const auto round_of_both = [&] {
    auto run_a = a.StartBench({"--order", "WO-6", "--operator", "Ana", "--rounds", "1"});
    auto run_b = b.StartBench({"--order", "WO-6", "--operator", "Ben", "--rounds", "1"});
    std::pair<std::string, std::string> out{run_a->ReadAll(), run_b->ReadAll()};
    codes.push_back(ExitCode(run_a->Wait()));
    codes.push_back(ExitCode(run_b->Wait()));
    return out;
  };
  round_of_both();
  const auto [second_a, second_b] = round_of_both();
  EXPECT_EQ(codes, (std::vector<int>{0, 0, 0, 0})) << second_a << second_b;
  int second_green = 0;
  for (const auto* out : {&second_a, &second_b}) {
    const auto at = out->find("round 1: ");
    ASSERT_NE(at, std::string::npos) << *out;
    second_green += std::stoi(out->substr(at + 9));
  }
  EXPECT_EQ(second_green, 2) << second_a << second_b;
  const auto [third_a, third_b] = round_of_both();
  for (const auto* out : {&third_a, &third_b}) {
    EXPECT_NE(out->find("WO-6 is complete: 6 of 6"), std::string::npos) << *out;
    EXPECT_EQ(out->find("round 1"), std::string::npos) << "no round starts: " << *out;
  }

  // Exactly six boards got an identifier and the image, each once.
  std::vector<int> sent = a.IdsSent();
  for (const int id : b.IdsSent()) sent.push_back(id);
  EXPECT_EQ(sent.size(), 6u);
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()).size(), 6u);

  RecordTable rows;
  ASSERT_EQ(LineDatabase(line).Read({}, rows), "");
  std::set<int> green_ids;
  std::set<std::string> operators;
  int refused = 0;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    EXPECT_EQ(rows.Get(r, "work_order"), "WO-6");
    operators.insert(rows.Get(r, "operator_name").value_or(""));
    if (rows.Get(r, "outcome") == kOutcomeGreen) {
      green_ids.insert(std::stoi(rows.Get(r, "device_id").value_or("-1")));
      EXPECT_EQ(rows.Get(r, "tank_height"), "1200");
      EXPECT_EQ(rows.Get(r, "filter"), "3");
    } else {
      EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeRefused);
      EXPECT_FALSE(rows.Get(r, "device_id"));
      ++refused;
    }
  }
  EXPECT_EQ(green_ids, std::set<int>(sent.begin(), sent.end()));
  EXPECT_GE(refused, 1) << "the seventh board was refused on one bench at least";
  EXPECT_EQ(operators, (std::set<std::string>{"Ana", "Ben"}));
  EXPECT_EQ(test::Psql(database,
                       "SELECT state || ' ' || count(*) FROM quellmark_order_places GROUP BY "
                       "state ORDER BY state"),
            std::vector<std::string>{"green 6"});
  EXPECT_EQ(test::OrdersMiscounted(database), std::vector<std::string>{});

  // The report names the six identifiers as ranges, the same on the command line, in its HTML
  // file and on the page, where Chromium finds the order done and follows its report link.
  std::string ranges;
  {
    std::vector<int> ids = sent;
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size();) {
      std::size_t j = i;
      while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
      ranges += (ranges.empty() ? "" : ", ") + std::to_string(ids[i]) +
                (j > i ? "-" + std::to_string(ids[j]) : "");
      i = j + 1;
    }
    auto [out, code] = a.Cli({"order", "report", "WO-6", "--html", "report.html"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("identifiers " + ranges + "\n"), std::string::npos) << out;
    std::ifstream in(a.dir() / "report.html");
    const std::string html((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(html.find("<td id=\"identifiers\">" + ranges + "</td>"), std::string::npos) << html;
    for (const char* name : {"Ana", "Ben"}) EXPECT_NE(html.find(name), std::string::npos);
  }
  if (std::filesystem::exists(std::string(QUELLMARK_BROWSER_DRIVER_DIR) +
                              "/node_modules/playwright-core")) {
    ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "127.0.0.1:0"},
                       a.dir().string());
    serve.ReadLine();
    // On the port the system found free.
    const std::string serving = serve.ReadLine();
    std::smatch served;
    ASSERT_TRUE(std::regex_search(serving, served,
                                  std::regex("serving the line's page on http://127.0.0.1:([0-9]+)/")))
        << serving;
    const std::string port = served[1];
    const std::string shot = std::string(QUELLMARK_BUILD_DIR) + "/order-report.png";
    ChildProcess driver(
        {"/usr/bin/node", std::string(QUELLMARK_BROWSER_DRIVER_DIR) + "/order_page.mjs",
         "http://127.0.0.1:" + port + "/", "WO-6", shot, (a.dir() / "report.pdf").string()},
        QUELLMARK_BROWSER_DRIVER_DIR);
    const std::string seen = driver.ReadAll();
    driver.Wait();
    EXPECT_EQ(seen.find("\"error\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"row\":[\"WO-6\",\"6 of 6\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"url\":\"/order/WO-6\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"count\":\"6 of 6 green\""), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"identifiers\":\"" + ranges + "\""), std::string::npos) << seen;
    EXPECT_GT(std::filesystem::file_size(a.dir() / "report.pdf"), 1000u);
  }

  // A full order starts nothing; the list says how far each order is.
  {
    auto [out, code] = b.Cli(
        {"run", "--port", "/dev/" + b.board(0).port_name(), "--order", "WO-6", "--operator", "Bo"});
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("WO-6 is complete: 6 of 6"), std::string::npos) << out;
  }
  const auto row_of = [](OrderBench& bench, const std::string& order) {
    auto [list, code] = bench.Cli({"order", "list"});
    EXPECT_EQ(code, 0) << list;
    const auto at = list.find(order + " ");
    return at == std::string::npos ? list : list.substr(at, list.find('\n', at) - at);
  };
  {
    auto [out, code] = a.Cli({"order", "new", "WO-7", "--quantity", "2", "--image", "fw.bin"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(row_of(off, "WO-6").find("6 of 6"), std::string::npos) << row_of(off, "WO-6");
  }
  // A bench killed once it holds a place in WO-7: only its own folder settles that place.
  {
    auto [out, code] =
        a.Cli({"run", "--port", a.port(0), "--order", "WO-7", "--operator", "Al"}, "order.taken");
    EXPECT_EQ(code, -1) << out;
  }
  // A bench whose image differs by one byte: refused before its board is touched, naming the
  // file; its place goes back to the order, and the killed bench's stays held.
  {
    auto [out, code] =
        off.Cli({"run", "--port", off.port(0), "--order", "WO-7", "--operator", "Cy"});
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("fw.bin is not the order's image"), std::string::npos) << out;
    EXPECT_TRUE(off.IdsSent().empty());
    EXPECT_EQ(off.ImageBytesReceived(), 0u);
    EXPECT_EQ(off.board(0).WithBoard([](sim::SimBoard& s) { return s.frames().size(); }), 0u);
    EXPECT_NE(row_of(off, "WO-7").find("0 of 2        1        1"), std::string::npos)
        << row_of(off, "WO-7");
  }
  // The killed bench's next start gives its place back, and its board takes one.
  {
    auto [out, code] = a.Cli({"run", "--port", a.port(0), "--order", "WO-7", "--operator", "Ana"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(row_of(a, "WO-7").find("1 of 2        0        2"), std::string::npos)
        << row_of(a, "WO-7");
  }
}

// A bench killed after its row was written and before it was sent, whose order another bench
// then completes: its next start says the order is complete and runs nothing, but what waited in
// its folder reaches the line first.
TEST(OrderTest, RowsLeftWaitingReachTheLineWhenTheOrderIsCompleteOrClosed) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "complete");
    std::string database;
    const std::string line = test::NewLineDatabase(&database);
    if (line.empty()) GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
    OrderBench a(line, 100, 1);
    OrderBench b(line, 100, 1);
    ASSERT_NO_FATAL_FAILURE(MakeLineAndOrder(a, "WO-4", 2));
    {
      auto [out, code] = a.Cli({"run", "--port", a.port(0), "--order", "WO-4", "--operator", "Al"},
                               "row.written");
      ASSERT_EQ(code, -1) << out;
    }
    ASSERT_EQ(a.IdsSent().size(), 1u);
    const std::string killed_id = std::to_string(a.IdsSent().front());
    const auto rows_of = [&](const std::string& id) {
      return test::Psql(database, "SELECT outcome, work_order FROM quellmark_jobs WHERE device_id = " +
                                      id);
    };
    EXPECT_TRUE(rows_of(killed_id).empty()) << "the killed job's row was not sent yet";
    if (close) {
      auto [out, code] = b.Cli({"order", "close", "WO-4"});
      ASSERT_EQ(code, 0) << out;
    } else {
      auto [out, code] = b.Cli({"run", "--port", b.port(0), "--order", "WO-4", "--operator", "Bo"});
      ASSERT_EQ(code, 0) << out;
    }
    auto bench = a.StartBench({"--order", "WO-4", "--operator", "Al", "--rounds", "1"});
    const std::string out = bench->ReadAll();
    EXPECT_EQ(ExitCode(bench->Wait()), 1) << out;
    EXPECT_NE(out.find(close ? "WO-4 is closed" : "WO-4 is complete: 2 of 2"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("round 1"), std::string::npos) << "no round starts: " << out;
    EXPECT_EQ(a.IdsSent().size(), 1u) << "no board touched again";
    EXPECT_EQ(rows_of(killed_id), (std::vector<std::string>{"green|WO-4"}));
    std::int64_t rows = -1, gaps = -1;
    EXPECT_EQ(ProductionRecord(a.dir() / kRecordFileName).CountWaiting(rows, gaps), "");
    EXPECT_EQ(rows + gaps, 0) << "nothing waits in the killed bench's folder";
  }
}

// A lock held on the order's row on the line (another session, for longer than the line's
// statement time-out): the job takes no place and touches no board. It is refused, not red; it
// counts in no yield, and its row says what happened in the operator's words, without the
// driver's (which go to the event log).
TEST(OrderTest, ALockHeldOnTheOrderRefusesTheJobWithoutTouchingTheBoard) {
  std::string database;
  const std::string line = test::NewLineDatabase(&database);
  if (line.empty()) GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
  OrderBench bench(line, 100, 1);
  ASSERT_NO_FATAL_FAILURE(MakeLineAndOrder(bench, "WO-5", 3));
  ChildProcess lock({"/usr/bin/psql", "-X", "-q", "-h", "127.0.0.1", "-p",
                     test::Env("QUELLMARK_TEST_PG_PORT"), "-U", "bench", "-d", database, "-tA"},
                    "", true, true);
  ASSERT_TRUE(
      lock.Write("BEGIN;\nSELECT 'locked' FROM quellmark_orders WHERE name = 'WO-5' FOR "
                 "UPDATE;\n"));
  ASSERT_EQ(lock.ReadLine(), "locked");
  const auto [held, held_code] =
      bench.Cli({"run", "--port", bench.port(0), "--order", "WO-5", "--operator", "Al"});
  ASSERT_TRUE(lock.Write("ROLLBACK;\n"));
  lock.CloseInput();
  lock.Wait();
  EXPECT_EQ(held_code, 1) << held;
  EXPECT_NE(
      held.find("WO-5: no place taken in the order: the line's server did not answer in time"),
      std::string::npos)
      << held;
  for (const char* driver : {"ERROR", "statement", "127.0.0.1", "line database"}) {
    EXPECT_EQ(held.find(driver), std::string::npos) << driver << " in: " << held;
  }
  EXPECT_TRUE(bench.IdsSent().empty());
  EXPECT_EQ(bench.ImageBytesReceived(), 0u);
  EXPECT_EQ(bench.board(0).WithBoard([](sim::SimBoard& s) { return s.frames().size(); }), 0u);
  {
    std::ifstream file(bench.dir() / "log", std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(log.find("statement"), std::string::npos)
        << "the driver's words in the event log: " << log;
  }

  // The lock gone, the next board takes a place; the order's yield counts only that board.
  {
    auto [out, code] =
        bench.Cli({"run", "--port", bench.port(0), "--order", "WO-5", "--operator", "Al"});
    EXPECT_EQ(code, 0) << out;
  }
  EXPECT_EQ(test::Psql(database, "SELECT outcome FROM quellmark_jobs ORDER BY started"),
            (std::vector<std::string>{"refused", "green"}));
  auto [report, code] = bench.Cli({"order", "report", "WO-5"});
  EXPECT_EQ(code, 0) << report;
  EXPECT_NE(report.find("red 0, refused 1, first-pass yield 100"), std::string::npos) << report;
}

// The line's server away between two rounds of an order's bench: the next round's jobs take no
// place and touch no board (refused, in the operator's words), and the bench does not end for it:
// it asks for the next boards, which take their places once the server is back. The order counts
// exactly the green boards, with no place left in progress. (Stops the test command's server:
// run alone.)
TEST(OrderTest, ServerAwayBetweenRoundsTheBenchGoesOnAndTheOrderCountsExactly) {
  std::string database;
  const std::string line = test::NewLineDatabase(&database);
  if (line.empty()) GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
  OrderBench bench(line, 100, 2);
  ASSERT_NO_FATAL_FAILURE(MakeLineAndOrder(bench, "WO-8", 4));
  auto run = bench.StartBench({"--order", "WO-8", "--operator", "Al"}, true);
  std::string said;
  const auto read_until = [&](const std::string& prefix) { return run->ReadUntil(prefix, said); };
  const std::string next = "Next boards in place?";
  const std::string pg_ctl = test::Env("QUELLMARK_TEST_PG_CTL");
  ASSERT_TRUE(read_until("round 1: 2 of 2 green")) << said;
  ASSERT_TRUE(read_until(next)) << said;
  ASSERT_EQ(std::system((pg_ctl + " stop").c_str()), 0);
  said.clear();
  ASSERT_TRUE(run->Write("\n"));
  const bool asked = read_until("round 2: 0 of 2 green") && read_until(next);
  ASSERT_EQ(std::system((pg_ctl + " start").c_str()), 0);
  ASSERT_TRUE(asked) << "the bench ended without asking for the next boards: " << said;
  EXPECT_NE(said.find("WO-8: no place taken in the order: the line's server cannot be reached"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("WO-8: the order's count cannot be read now: the line's server cannot be "
                      "reached"),
            std::string::npos)
      << said;
  for (const std::string& driver : {std::string("127.0.0.1"), test::Env("QUELLMARK_TEST_PG_PORT"),
                                    std::string("connection to server")}) {
    EXPECT_EQ(said.find(driver), std::string::npos) << driver << " in: " << said;
  }
  said.clear();
  ASSERT_TRUE(run->Write("\n"));
  ASSERT_TRUE(read_until("round 3: 2 of 2 green")) << said;
  ASSERT_TRUE(read_until("WO-8 is complete: 4 of 4")) << said;
  const std::string rest = run->ReadAll();
  EXPECT_EQ(ExitCode(run->Wait()), 1) << "a round was not green: " << rest;

  const std::vector<int> sent = bench.IdsSent();
  EXPECT_EQ(sent.size(), 4u);
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()).size(), sent.size());
  EXPECT_EQ(test::Psql(database,
                       "SELECT outcome || ' ' || count(*) FROM quellmark_jobs GROUP BY "
                       "outcome ORDER BY outcome"),
            (std::vector<std::string>{"green 4", "refused 2"}));
  EXPECT_EQ(test::Psql(database,
                       "SELECT state || ' ' || count(*) FROM quellmark_order_places GROUP BY "
                       "state ORDER BY state"),
            (std::vector<std::string>{"green 4"}))
      << "no place given back or left in progress";
  EXPECT_EQ(test::OrdersMiscounted(database), std::vector<std::string>{});
}

// A dump taken while an order ran restored over the line, and `line recover`: the places the
// folder took after the dump come back with its rows, so that the order counts every board it
// made and never gets more green boards than its quantity.
TEST(OrderTest, AnOrderCountsExactlyThroughARestoreAndRecovery) {
  std::string database;
  const std::string line = test::NewLineDatabase(&database);
  if (line.empty()) GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
  OrderBench bench(line, 100, 2);
  ASSERT_NO_FATAL_FAILURE(MakeLineAndOrder(bench, "WO-3", 5));
  const auto round = [&] {
    auto run = bench.StartBench({"--order", "WO-3", "--operator", "Al", "--rounds", "1"});
    std::string out = run->ReadAll();
    run->Wait();
    return out;
  };
  round();
  const auto server = [&](const std::string& tool, std::vector<std::string> args) {
    args.insert(args.begin(), {tool, "-X", "-q", "-h", "127.0.0.1", "-p",
                               test::Env("QUELLMARK_TEST_PG_PORT"), "-U", "bench", "-d", database});
    if (tool.find("pg_dump") != std::string::npos) args.erase(args.begin() + 1, args.begin() + 3);
    ChildProcess p(args, "", true);
    const std::string out = p.ReadAll();
    EXPECT_EQ(ExitCode(p.Wait()), 0) << tool << ": " << out;
  };
  test::TempDir backup;
  server("/usr/bin/pg_dump", {"--clean", "--if-exists", "-f", (backup / "line.sql").string()});
  round();
  server("/usr/bin/psql", {"-f", (backup / "line.sql").string()});
  {
    auto [out, code] = bench.Cli({"line", "recover"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("order places sent again: 4"), std::string::npos) << out;
  }
  {
    auto [list, code] = bench.Cli({"order", "list"});
    EXPECT_NE(list.find("4 of 5"), std::string::npos) << "the boards after the dump count: "
                                                      << list;
  }
  // One place is left: of the next two boards, one takes it and the other is refused.
  const std::string last = round();
  EXPECT_NE(last.find("round 1: 1 of 2 green"), std::string::npos) << last;
  EXPECT_NE(last.find("WO-3 is complete: 5 of 5"), std::string::npos) << last;
  const std::vector<int> sent = bench.IdsSent();
  EXPECT_EQ(sent.size(), 5u) << "boards made for an order of 5";
  EXPECT_EQ(std::set<int>(sent.begin(), sent.end()).size(), sent.size());
  EXPECT_EQ(test::Psql(database, "SELECT count(*) FROM quellmark_order_places WHERE state = 'green'"),
            std::vector<std::string>{"5"});
  EXPECT_EQ(test::OrdersMiscounted(database), std::vector<std::string>{});
}

// A bench killed right after its board acknowledged its DeviceId, whose record is then lost (its
// PC replaced): the place it held and the identifier stay held by nobody, and the order cannot
// be completed, until the shift lead writes its station off. Then the identifier is a gap ("may
// be on a board: its bench's record was lost"), the place is given back, and the order completes
// with exactly its quantity.
TEST(OrderTest, ABenchWhoseRecordWasLostIsWrittenOffAndItsOrderCompletes) {
  std::string database;
  const std::string line = test::NewLineDatabase(&database);
  if (line.empty()) GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
  OrderBench a(line, 100, 1, 'x', true, "[Bench]\nstation=bench-a\n");
  OrderBench b(line, 100, 1, 'x', true, "[Bench]\nstation=bench-b\n");
  ASSERT_NO_FATAL_FAILURE(MakeLineAndOrder(a, "WO-9", 3));
  const auto run = [](OrderBench& bench, int exit) {
    auto [out, code] =
        bench.Cli({"run", "--port", bench.port(0), "--order", "WO-9", "--operator", "Bo"});
    EXPECT_EQ(code, exit) << out;
    return out;
  };
  {
    auto [out, code] = a.Cli(
        {"run", "--port", a.port(0), "--order", "WO-9", "--operator", "Al"}, "id.acked");
    ASSERT_EQ(code, -1) << out;
  }
  ASSERT_EQ(a.IdsSent().size(), 1u);
  const int killed = a.IdsSent().front();
  for (const auto& entry : std::filesystem::directory_iterator(a.dir())) {
    if (entry.path().filename().string().rfind(kRecordFileName, 0) == 0) {
      std::filesystem::remove(entry.path());
    }
  }
  run(b, 0);
  run(b, 0);
  EXPECT_NE(run(b, 1).find("WO-9 has no place left: WO-9: 2 of 3, 1 in progress"), std::string::npos)
      << "a place held by nobody";
  EXPECT_EQ(b.IdsSent().size(), 2u);

  auto [out, code] = b.Cli({"line", "write-off", "bench-a"});
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("its identifiers on no row, now gaps (they may be on a board): 2 (" +
                     std::to_string(killed) + ".."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("its places in orders, given back: 1"), std::string::npos) << out;
  EXPECT_EQ(test::Psql(database, "SELECT reason FROM quellmark_gaps WHERE first_id <= " +
                                     std::to_string(killed) +
                                     " AND last_id >= " + std::to_string(killed)),
            std::vector<std::string>{"may be on a board: its bench's record was lost"});
  EXPECT_NE(run(b, 0).find("WO-9"), std::string::npos);
  EXPECT_NE(run(b, 1).find("WO-9 is complete: 3 of 3"), std::string::npos);
  EXPECT_EQ(test::Psql(database, "SELECT count(*) FROM quellmark_order_places WHERE state = 'green'"),
            std::vector<std::string>{"3"});
  EXPECT_EQ(test::OrdersMiscounted(database), std::vector<std::string>{});
  std::vector<int> all = b.IdsSent();
  all.push_back(killed);
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), 4u) << "an identifier twice";
  EXPECT_EQ(test::Psql(database, "SELECT count(*) FROM quellmark_jobs WHERE device_id = " +
                                     std::to_string(killed)),
            std::vector<std::string>{"0"});

  // A restore later: the line waits for the benches that may hold its identifiers, not for the
  // one written off, which has taken nothing since.
  test::TempDir backup;
  for (const bool dump : {true, false}) {
    std::vector<std::string> args{dump ? "/usr/bin/pg_dump" : "/usr/bin/psql", "-h", "127.0.0.1",
                                  "-p", test::Env("QUELLMARK_TEST_PG_PORT"), "-U", "bench", "-d",
                                  database};
    if (dump) {
      args.insert(args.end(), {"--clean", "--if-exists", "-f", (backup / "line.sql").string()});
    } else {
      args.insert(args.end(), {"-X", "-q", "-f", (backup / "line.sql").string()});
    }
    ChildProcess tool(args, "", true);
    const std::string said = tool.ReadAll();
    ASSERT_EQ(ExitCode(tool.Wait()), 0) << said;
  }
  auto [recovered, recover_code] = b.Cli({"line", "recover"});
  EXPECT_EQ(recover_code, 0) << recovered;
  EXPECT_NE(recovered.find("the line runs again"), std::string::npos) << recovered;
}

// An order's name is its report's address (/order/NAME): a name the page could not link to, or
// that would lead elsewhere, is refused.
TEST(OrderTest, AnOrdersNameIsOneItsReportCanBeFoundBy) {
  const std::pair<const char*, bool> cases[] = {
      {"WO-4711", true},   {"WO/2026/17", true}, {"v1.2_a", true}, {"..a", true},
      {"..", false},       {".", false},         {"a/../b", false}, {"/x", false},
      {"x/", false},       {"a//b", false},      {"a b", false},    {"", false},
      {"Ana;=2+5", false},
  };
  for (const auto& [name, ok] : cases) {
    EXPECT_EQ(OrderNameProblem(name).empty(), ok) << name << ": " << OrderNameProblem(name);
  }
  EXPECT_NE(OrderNameProblem("..").find("neither of them"), std::string::npos);
}

TEST(OrderTest, AnOrdersValuesAreCheckedByTheFormsRule) {
  OrderBench bench("", 100, 0);
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--set", "tank_height=99999"}, "tank height(mm) 99999 is out of range (0-9999)"},
      {{"--set", "baudrate=9650"}, "would reach the board as 9600"},
      {{"--set", "DeviceId=5"}, "DeviceId: an order's boards take theirs from the counter"},
      {{"--set", "colour=5"}, "\"colour\" is no configuration value an order sets"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"order", "new", "WO-1", "--quantity", "2", "--image", "fw.bin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto [out, code] = bench.Cli(args);
    EXPECT_EQ(code, 2) << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
  }
  for (const char* name : {"WO 1", "WO;1", ""}) {
    auto [out, code] = bench.Cli({"order", "new", name, "--quantity", "2", "--image", "fw.bin"});
    EXPECT_EQ(code, 2) << name << ": " << out;
  }
  // None of them made an order.
  auto [list, code] = bench.Cli({"order", "list"});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(list, "no orders\n");
}

TEST(OrderTest, AFoldersOrderCountsExactlyThroughRefusalsAndKills) {
  OrderBench bench("", 100, 1);
  const auto count = [&bench] {
    auto [list, code] = bench.Cli({"order", "list"});
    EXPECT_EQ(code, 0) << list;
    const auto at = list.find("WO-2 ");
    return at == std::string::npos ? list : list.substr(at, list.find('\n', at) - at);
  };
  {
    auto [out, code] = bench.Cli({"order", "new", "WO-2", "--quantity", "2", "--image", "fw.bin",
                                  "--set", "tank_height=800"});
    ASSERT_EQ(code, 0) << out;
  }
  const std::vector<std::string> run{"run",  "--port",     bench.port(0), "--order",
                                     "WO-2", "--operator", "Eve"};
  // A job without the update is no board of the order; a --set of the order's value is refused;
  // an order's job names its operator, by a name a row can carry.
  {
    std::vector<std::string> only_config{"run",  "--port",     bench.port(0), "--order",
                                         "WO-2", "--operator", "Olga",        "--only-config"};
    auto [out, code] = bench.Cli(only_config);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("an order's boards get its image"), std::string::npos) << out;
    const struct {
      std::vector<std::string> operator_args;
      const char* said;
    } unnamed[] = {
        {{}, "no operator is named"},
        {{"--operator", " \t "}, "no operator is named"},
        {{"--operator", "Eve\x1b[2J"}, "control character"},
        {{"--operator", std::string(65, 'e')}, "more than 64 characters"},
    };
    for (const auto& c : unnamed) {
      std::vector<std::string> args{"run", "--port", bench.port(0), "--order", "WO-2"};
      args.insert(args.end(), c.operator_args.begin(), c.operator_args.end());
      auto [why, why_code] = bench.Cli(args);
      EXPECT_EQ(why_code, 2) << why;
      EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
    std::vector<std::string> with_set = run;
    with_set.insert(with_set.end(), {"--set", "tank_height=900"});
    auto [set_out, set_code] = bench.Cli(with_set);
    EXPECT_EQ(set_code, 2) << set_out;
    EXPECT_TRUE(bench.IdsSent().empty());
  }
  // Killed once it holds its place, before the board is touched: the place is held until the
  // next start here finds its process gone and gives it back.
  {
    auto [out, code] = bench.Cli(run, "order.taken");
    EXPECT_EQ(code, -1) << out;
    EXPECT_NE(count().find("0 of 2        1"), std::string::npos) << count();
    EXPECT_TRUE(bench.IdsSent().empty());
  }
  // Killed after its green row was written, before its place was settled: the row tells it.
  {
    auto [out, code] = bench.Cli(run, "row.written");
    EXPECT_EQ(code, -1) << out;
    EXPECT_EQ(bench.IdsSent().size(), 1u);
  }
  {
    auto [out, code] = bench.Cli(run);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("WO-2: 1 of 2"), std::string::npos) << out;
  }
  EXPECT_NE(count().find("2 of 2        0        1"), std::string::npos) << count();
  EXPECT_EQ(bench.IdsSent().size(), 2u);
  // Complete: the third board is not touched. Closed and reopened, it stays complete.
  for (const char* change : {"", "close", "reopen"}) {
    if (*change) {
      auto [out, code] = bench.Cli({"order", change, "WO-2"});
      EXPECT_EQ(code, 0) << out;
    }
    auto [out, code] = bench.Cli(run);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(
        out.find(std::string(change) == "close" ? "WO-2 is closed" : "WO-2 is complete: 2 of 2"),
        std::string::npos)
        << change << ": " << out;
  }
  EXPECT_EQ(bench.IdsSent().size(), 2u);

  // Every row names the order and the operator; the green ones got the order's value.
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(bench.dir() / kRecordFileName).Read({}, rows), "");
  int green = 0;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    EXPECT_EQ(rows.Get(r, "work_order"), "WO-2");
    if (rows.Get(r, "outcome") != kOutcomeGreen) continue;
    ++green;
    EXPECT_EQ(rows.Get(r, "operator_name"), "Eve");
    EXPECT_EQ(rows.Get(r, "tank_height"), "800");
  }
  EXPECT_EQ(green, 2);
  // The records are filtered by order and operator.
  const auto lines = [&bench](std::vector<std::string> filter) {
    filter.insert(filter.begin(), {"records", "--csv"});
    auto [out, code] = bench.Cli(filter);
    EXPECT_EQ(code, 0) << out;
    return std::count(out.begin(), out.end(), '\n') - 1;
  };
  EXPECT_EQ(lines({"--order", "WO-2", "--outcome", "green"}), 2);
  long eves = 0;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) eves += rows.Get(r, "operator_name") == "Eve";
  EXPECT_EQ(eves, static_cast<long>(rows.rows.size()) - 1) << "the refused job was Olga's";
  EXPECT_EQ(lines({"--order", "WO-2", "--operator", "Eve"}), eves);
  EXPECT_EQ(lines({"--operator", "Olga"}), 1);
  EXPECT_EQ(lines({"--order", "WO-3"}), 0);
  EXPECT_EQ(lines({"--operator", "Bob"}), 0);

  // The shift lead names the folder's order in the settings file: every job works on it.
  {
    auto [out, code] = bench.Cli({"order", "new", "WO-9", "--quantity", "1", "--image", "fw.bin",
                                  "--set", "tank_height=700"});
    ASSERT_EQ(code, 0) << out;
    // Into the [Bench] section the tool keeps there (where the counter lives).
    std::ifstream in(bench.dir() / "qmComConfig", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    const auto at = text.find("[Bench]");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(text.find('\n', at) + 1, "order=WO-9\r\n");
    std::ofstream(bench.dir() / "qmComConfig", std::ios::binary | std::ios::trunc) << text;
  }
  for (const bool first : {true, false}) {
    // As a badge scanner types the name: with the Enter it ends with.
    auto [out, code] = bench.Cli({"run", "--port", bench.port(0), "--operator", "Eve\r\n"});
    EXPECT_EQ(code, first ? 0 : 1) << out;
    EXPECT_NE(out.find(first ? "WO-9: 0 of 1" : "WO-9 is complete: 1 of 1"), std::string::npos)
        << out;
  }
  RecordFilter of_nine;
  of_nine.work_order = "WO-9";
  ASSERT_EQ(ProductionRecord(bench.dir() / kRecordFileName).Read(of_nine, rows), "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "tank_height"), "700");
  EXPECT_EQ(rows.Get(0, "operator_name"), "Eve");
  EXPECT_EQ(bench.IdsSent().size(), 3u);
}

}  // namespace
}  // namespace quellmark

// The line's web page: its answers as functions of a request (bad requests, escaping, a record
// that goes away and comes back), and the real page, served by quellmark-cli serve after a bench
// ran simulated boards, opened in a real browser (headless Chromium).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "record/OrderTypes.h"
#include "record/ProductionRecord.h"
#include "record/StationName.h"
#include "record/StationName.h"
#include "record/line/LineDatabase.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/Line.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "web/Access.h"
#include "web/LineView.h"
#include "web/SignIn.h"

namespace quellmark {
namespace {

// A port for a test's server, below the system's ephemeral ports (32768 and up): no outgoing
// connection of a test beside it (a client, the database's) can hold it when the server binds.
using test::ChildProcess;
using Params = std::multimap<std::string, std::string>;

JobRecord Job(const std::string& uid, int id, const std::string& started, const char* outcome,
              const std::string& status) {
  JobRecord row;
  row.uid = uid;
  row.started = started;
  row.ended = started;
  row.station = "bench-1";
  row.port = "ttyUSB0";
  row.mode = "config";
  row.device_id = id;
  row.device_id_state = std::string(outcome) == kOutcomeGreen ? kIdProgrammed : kIdGap;
  row.outcome = outcome;
  row.status = status;
  row.attempts = 1;
  row.duration_s = 17.4;
  return row;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class WebViewTest : public ::testing::Test {
 protected:
  web::Response Get(const std::string& path, const Params& params = {}) {
    return web::Answer(path, params, source_, now_);
  }
  std::string Csv(const Params& params) {
    web::Response r = Get("/api/records.csv", params);
    std::string body;
    if (r.stream) r.stream([&](const std::string& piece) { body += piece; });
    return body;
  }

  test::TempDir dir_;
  ProductionRecord record_{dir_ / kRecordFileName};
  web::Source source_{
      [this](const RecordFilter& f, std::vector<std::string>& c, const RowSink& r) {
        return record_.Scan(f, c, r);
      },
      [this](StationStates& states) { return record_.ReadStations(states); }};
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

// An order's report counts a board tried again with its identifier once (first-pass yield by
// board, apart from the share of green jobs), lists every board's job in the order they ended,
// and an order made minutes ago is done at the rate of those minutes, not of a whole hour; a
// factory system reads it all as JSON.
TEST_F(WebViewTest, AnOrdersReportCountsEachBoardOnceAndListsItsBoards) {
  const auto ago = [this](int minutes) { return UtcText(now_ - std::chrono::minutes(minutes)); };
  const auto job = [&](const std::string& uid, int id, int minutes, const char* outcome,
                       const char* state, const std::string& order) {
    JobRecord row = Job(uid, id, ago(minutes), outcome, "status of " + uid);
    row.device_id_state = state;
    row.work_order = order;
    row.operator_name = "Ana";
    row.port = "ttyUSB" + std::to_string(id % 4);
    ASSERT_EQ(record_.Add(row), "");
  };
  // Board 100 red (its identifier written), then green with it again; 101 and 102 green at once;
  // a red board whose identifier never reached it.
  job("r1", 100, 8, kOutcomeRed, kIdProgrammed, "WO-9");
  job("g1", 100, 7, kOutcomeGreen, kIdProgrammed, "WO-9");
  job("g3", 102, 5, kOutcomeGreen, kIdProgrammed, "WO-9");
  job("g2", 101, 6, kOutcomeGreen, kIdProgrammed, "WO-9");
  job("r2", 103, 4, kOutcomeRed, kIdGap, "WO-9");
  // An older order: one green board in the last hour.
  job("o1", 200, 30, kOutcomeGreen, kIdProgrammed, "WO-10");
  OrderRow young;
  young.name = "WO-9";
  young.quantity = 10;
  young.green = 3;
  young.created = ago(10);
  young.changed = ago(4);
  OrderRow older = young;
  older.name = "WO-10";
  older.quantity = 4;
  older.green = 1;
  older.created = ago(120);
  source_.orders = [&](std::vector<OrderRow>& out) {
    out = {young, older};
    return std::string();
  };

  const web::Response list = Get("/api/orders");
  ASSERT_EQ(list.status, 200) << list.body;
  // 7 left at 3 boards in the 10 minutes since it was made; 3 left at 1 an hour.
  const std::string young_done = UtcText(now_ + std::chrono::seconds(600 * 7 / 3));
  const std::string older_done = UtcText(now_ + std::chrono::hours(3));
  EXPECT_NE(list.body.find("\"yield\":0.600,\"boards_tried\":4,\"first_pass\":2,"
                           "\"first_pass_yield\":0.500,\"last_hour\":3,\"done_at\":\"" +
                           young_done + "\""),
            std::string::npos)
      << list.body;
  EXPECT_NE(list.body.find("\"last_hour\":1,\"done_at\":\"" + older_done + "\""),
            std::string::npos)
      << list.body;

  const web::Response report = Get("/api/order", {{"name", "WO-9"}});
  ASSERT_EQ(report.status, 200) << report.body;
  EXPECT_EQ(report.type, "application/json");
  const std::regex boards(R"("boards":\[(.*)\]\}$)");
  std::smatch listed;
  ASSERT_TRUE(std::regex_search(report.body, listed, boards)) << report.body;
  EXPECT_EQ(listed[1].str(),
            "{\"device_id\":100,\"station\":\"bench-1\",\"port\":\"ttyUSB0\",\"operator\":\"Ana\","
            "\"ended\":\"" + ago(8) + "\",\"outcome\":\"red\"},"
            "{\"device_id\":100,\"station\":\"bench-1\",\"port\":\"ttyUSB0\",\"operator\":\"Ana\","
            "\"ended\":\"" + ago(7) + "\",\"outcome\":\"green\"},"
            "{\"device_id\":101,\"station\":\"bench-1\",\"port\":\"ttyUSB1\",\"operator\":\"Ana\","
            "\"ended\":\"" + ago(6) + "\",\"outcome\":\"green\"},"
            "{\"device_id\":102,\"station\":\"bench-1\",\"port\":\"ttyUSB2\",\"operator\":\"Ana\","
            "\"ended\":\"" + ago(5) + "\",\"outcome\":\"green\"},"
            "{\"device_id\":null,\"station\":\"bench-1\",\"port\":\"ttyUSB3\",\"operator\":\"Ana\","
            "\"ended\":\"" + ago(4) + "\",\"outcome\":\"red\"}");
  EXPECT_NE(report.body.find("\"identifiers\":\"100-102\""), std::string::npos) << report.body;
  EXPECT_NE(report.body.find("\"gaps\":[{\"device_id\":103,"), std::string::npos) << report.body;
  EXPECT_EQ(report.body.find("WO-10"), std::string::npos) << "another order's board";

  const web::Response page = Get("/order/WO-9");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<th>first-pass yield (boards)</th><td>50.0% (2 of 4 boards)</td>"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<th>green of jobs</th><td>60.0%</td>"), std::string::npos);
  EXPECT_EQ(Count(page.body.substr(page.body.find("<table id=\"boards\">")), "<tr>"), 6)
      << "its heading and five boards";

  EXPECT_EQ(Get("/api/order", {{"name", "WO-77"}}).status, 404);
  for (const Params& bad : {Params{}, Params{{"name", ""}}, Params{{"name", "WO-9"}, {"x", "1"}}}) {
    EXPECT_EQ(Get("/api/order", bad).status, 400);
  }
}

// What a request that is not one the page makes gets: a plain 4xx, never a row.
TEST_F(WebViewTest, BadRequestsGetAPlainRefusal) {
  ASSERT_EQ(record_.Add(Job("a", 7, "2026-12-16T08:00:00.000Z", kOutcomeGreen, "ok")), "");
  const struct {
    const char* path;
    Params params;
    int status;
  } cases[] = {
      {"/nothing", {}, 404},
      {"/api/../etc/passwd", {}, 404},
      {"/api/board", {}, 400},
      {"/api/board", {{"device_id", "abc"}}, 400},
      {"/api/board", {{"device_id", "70000"}}, 400},
      {"/api/board", {{"device_id", "-1"}}, 400},
      {"/api/board", {{"device_id", "7"}, {"device_id", "8"}}, 400},
      {"/api/board", {{"device_id", "7"}, {"station", "x"}}, 400},
      {"/api/records.csv", {{"since", "2026-13-45"}}, 400},
      {"/api/records.csv", {{"until", "T25:00"}}, 400},
      {"/api/records.csv", {{"until", "0000-01-01"}}, 400},
      {"/api/records.csv", {{"outcome", "blue"}}, 400},
      {"/api/records.csv", {{"drop", "table"}}, 400},
      {"/api/records.csv", {{"station", std::string(300, 'x')}}, 400},
      {"/api/now", {{"x", "1"}}, 400},
      {"/", {{"x", "1"}}, 400},
  };
  for (const auto& c : cases) {
    const web::Response r = Get(c.path, c.params);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.type.rfind("text/plain", 0), 0u) << c.path;
    EXPECT_FALSE(r.stream) << c.path;
    EXPECT_EQ(r.body.find("bench-1"), std::string::npos) << c.path;
  }
  EXPECT_EQ(Get("/api/board", {{"device_id", "7"}}).status, 200);
}

// Texts from the record reach the page as JSON strings that cannot close a script or a string;
// the export is the rows' CSV with the filters the records command has.
TEST_F(WebViewTest, TextsAreEscapedAndTheExportIsTheRecordsCsv) {
  const std::string hostile = "<script>alert(\"x\")</script>\\\n";
  ASSERT_EQ(record_.Add(Job("a", 7, "2026-12-16T08:00:00.000Z", kOutcomeRed, hostile)), "");
  JobRecord ordered = Job("b", 8, "2026-12-16T09:00:00.000Z", kOutcomeGreen, "ok");
  ordered.work_order = "WO-Größe";
  ASSERT_EQ(record_.Add(ordered), "");
  const web::Response board = Get("/api/board", {{"device_id", "7"}});
  ASSERT_EQ(board.status, 200);
  EXPECT_EQ(board.body.find("<script>"), std::string::npos) << board.body;
  EXPECT_NE(board.body.find("\\u003cscript>alert(\\\"x\\\")\\u003c/script>\\\\\\n"),
            std::string::npos)
      << board.body;

  RecordTable rows;
  ASSERT_EQ(record_.Read({}, rows), "");
  std::string expected;
  AppendCsvLine(expected, rows.columns);
  AppendCsvLine(expected, rows.rows[1]);
  EXPECT_EQ(Csv({{"outcome", "green"}}), expected);
  EXPECT_EQ(Csv({{"since", "2026-12-16T08:30Z"}}), expected);
  EXPECT_EQ(Csv({{"order", "WO-Größe"}}), expected) << "filtered by order, as records --order is";
  std::string header_only;
  AppendCsvLine(header_only, rows.columns);
  EXPECT_EQ(Csv({{"station", "nobody"}}), header_only) << "the header, even without rows";
  EXPECT_EQ(Csv({{"order", "WO-9"}}), header_only);
  EXPECT_EQ(Get("/api/records.csv", {{"order", ""}}).status, 400);
}

// Identifiers on no row (a line's identifier whose board never received it, a block's rest) are
// on the board's history and in the shift's gaps: the page never says "nothing" of an identifier
// the tool set aside.
TEST_F(WebViewTest, GapsOnNoRowAreInTheBoardsHistoryAndTheShiftsCount) {
  source_.gaps = [this](const RecordFilter& f, std::vector<LineGap>& gaps) {
    return record_.ReadGaps(f, gaps);
  };
  ASSERT_EQ(record_.Add(Job("a", 700, UtcText(now_ - std::chrono::hours(1)), kOutcomeRed, "x")),
            "");
  ASSERT_EQ(record_.AddGap(JobGap("job-b", 705, "bench-1", kGapNotSent)), "");
  ASSERT_EQ(record_.AddGap(BlockGap("bench-2", "t", 710, 712, "left by a process that ended")),
            "");
  LineGap old = BlockGap("bench-2", "t", 600, 609, "left by a process that ended");
  old.noted = UtcText(now_ - std::chrono::hours(30));
  ASSERT_EQ(record_.AddGap(old), "");

  const web::Response not_sent = Get("/api/board", {{"device_id", "705"}});
  ASSERT_EQ(not_sent.status, 200);
  EXPECT_NE(not_sent.body.find("\"jobs\":[],\"gaps\":[{\"identifiers\":\"705\",\"station\":"
                               "\"bench-1\""),
            std::string::npos)
      << not_sent.body;
  EXPECT_NE(not_sent.body.find("\"reason\":\"not sent\""), std::string::npos) << not_sent.body;
  const web::Response in_block = Get("/api/board", {{"device_id", "711"}});
  EXPECT_NE(in_block.body.find("\"identifiers\":\"710..712\""), std::string::npos)
      << in_block.body;
  EXPECT_EQ(Get("/api/board", {{"device_id", "713"}}).body.find("\"identifiers\""),
            std::string::npos);

  const web::Response shift = Get("/api/shift");
  ASSERT_EQ(shift.status, 200);
  // The red job's gap, the one not sent and the block's three; the gap of yesterday is not the
  // shift's.
  EXPECT_NE(shift.body.find("\"gaps\":[\"700\",\"705\",\"710..712\"],\"gap_count\":5"),
            std::string::npos)
      << shift.body;
}

// The record away (a folder being copied, a server restarting): the API says so with 503 and
// names nothing of where it reads; back again, it answers as before.
TEST_F(WebViewTest, ARecordThatGoesAwayAndComesBack) {
  // Within the shift's last 24 hours, whenever the test runs.
  ASSERT_EQ(record_.Add(Job("a", 7, UtcText(now_ - std::chrono::hours(1)), kOutcomeGreen, "ok")),
            "");
  const auto file = dir_ / kRecordFileName;
  const auto away = dir_ / "elsewhere.sqlite";
  std::filesystem::rename(file, away);
  for (const char* path : {"/api/now", "/api/shift", "/api/records.csv"}) {
    const web::Response r = Get(path);
    EXPECT_EQ(r.status, 503) << path;
    EXPECT_NE(r.body.find("cannot be read"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(dir_.path().string()), std::string::npos) << "no path is shown";
  }
  std::filesystem::rename(away, file);
  const web::Response back = Get("/api/shift");
  EXPECT_EQ(back.status, 200);
  EXPECT_NE(back.body.find("\"green\":1"), std::string::npos) << back.body;
}

// A tile per station and port, live from what the stations tell: a port whose station has been
// silent for 30 s, or said it closed, or never told anything (rows only), shows as offline; a port
// that told but has no row yet has a tile too.
// The page's orders are those of the shift: the orders that want boards, and those whose places
// moved in the last day, from one scan of their rows, whatever the number of orders ever made
// (each order was scanned, a record opened each, every five seconds: 1.6 s with 2,000 orders).
TEST_F(WebViewTest, ThePagesOrdersAreTheShiftsFromOneScan) {
  std::vector<OrderRow> orders;
  for (int i = 0; i < 2000; ++i) {
    OrderRow old;
    old.name = "WO-OLD-" + std::to_string(i);
    old.quantity = 1;
    old.green = 1;
    old.state = kOrderClosed;
    old.changed = "2025-01-01T08:00:00.000Z";
    old.last_settled = "2025-01-01T08:00:00.000Z";
    orders.push_back(old);
  }
  const std::string today = UtcText(now_ - std::chrono::hours(2));
  OrderRow open;
  open.name = "WO-OPEN";
  open.quantity = 5;
  open.green = 2;
  open.taken = 1;
  OrderRow done;
  done.name = "WO-DONE";
  done.quantity = 1;
  done.green = 1;
  done.last_settled = today;
  orders.insert(orders.begin() + 700, open);
  orders.push_back(done);
  ASSERT_EQ(record_.Add(Job("a", 7, today, kOutcomeGreen, "ok")), "");
  int scans = 0;
  web::Source source = source_;
  source.orders = [&orders](std::vector<OrderRow>& out) {
    out = orders;
    return std::string();
  };
  const auto scan = source.scan;
  source.scan = [&scans, scan](const RecordFilter& f, std::vector<std::string>& c,
                               const RowSink& r) {
    ++scans;
    return scan(f, c, r);
  };
  const web::Response r = web::Answer("/api/orders", {}, source, now_);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(Count(r.body, "\"name\":"), 2) << r.body;
  EXPECT_NE(r.body.find("{\"name\":\"WO-OPEN\",\"state\":\"open\",\"quantity\":5,\"green\":2,"
                        "\"red\":0,\"running\":1"),
            std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("\"name\":\"WO-DONE\""), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("WO-OLD"), std::string::npos);
}

TEST_F(WebViewTest, TilesAreLiveUntilTheirStationFallsSilent) {
  ASSERT_EQ(record_.Add(Job("a", 7, UtcText(now_ - std::chrono::minutes(5)), kOutcomeGreen, "ok")),
            "");
  const auto told = [&](const std::string& port, const char* phase, std::chrono::seconds ago) {
    StationState state;
    state.station = "bench-1";
    state.port = port;
    state.phase = phase;
    if (std::string(phase) == "update") state.percent = 45;
    state.updated = UtcText(now_ - ago);
    ASSERT_EQ(record_.PutStation(state), "");
  };
  told("ttyUSB1", "update", std::chrono::seconds(2));
  told("ttyUSB2", "update", std::chrono::seconds(31));
  told("ttyUSB3", kPhaseOffline, std::chrono::seconds(1));
  const web::Response r = Get("/api/now");
  ASSERT_EQ(r.status, 200) << r.body;
  const struct {
    const char* port;
    const char* expected;
  } cases[] = {
      {"ttyUSB0", R"("port":"ttyUSB0","offline":true,"phase":null,"last":{)"},
      {"ttyUSB1", R"("port":"ttyUSB1","offline":false,"phase":"update","percent":45,)"},
      {"ttyUSB2", R"("port":"ttyUSB2","offline":true,"phase":"update",)"},
      {"ttyUSB3", R"("port":"ttyUSB3","offline":true,"phase":"offline",)"},
  };
  for (const auto& c : cases) EXPECT_NE(r.body.find(c.expected), std::string::npos) << c.port;
  EXPECT_EQ(Count(r.body, "\"last\":null"), 3) << "the ports without rows: " << r.body;
}

// ---- The page in a browser ------------------------------------------------------------------

constexpr const char* kChromium = "/usr/bin/chromium";

// What serve said until it served (its warnings, what it reads), and the port it serves on:
// started with port 0, it takes one the system finds free, which no other test or server can
// hold. Empty when it did not start.
struct Served {
  std::string said;
  std::string port;
};
Served StartServe(ChildProcess& serve) {
  Served served;
  for (int i = 0; i < 4 && served.said.find("serving") == std::string::npos; ++i) {
    const std::string line = serve.ReadLine();
    if (line.empty()) break;
    served.said += line + "\n";
  }
  std::smatch port;
  if (std::regex_search(served.said, port, std::regex(R"(serving .* on https?://[^ ]+:([0-9]+)/)"))) {
    served.port = port[1];
  }
  return served;
}

// Runs the page in headless Chromium for a few seconds of its own time; the document then.
std::string Browse(const std::string& url, const std::string& screenshot = "") {
  // Its complaints about a desktop bus that a test machine has not are dropped.
  std::vector<std::string> args = {"/bin/sh",
                                   "-c",
                                   "exec \"$@\" 2>/dev/null",
                                   "sh",
                                   "/usr/bin/timeout",
                                   "60",
                                   kChromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--hide-scrollbars",
                                   "--window-size=1100,1300",
                                   "--virtual-time-budget=4000"};
  args.push_back(screenshot.empty() ? "--dump-dom" : "--screenshot=" + screenshot);
  args.push_back(url);
  ChildProcess chromium(args);
  std::string dom = chromium.ReadAll();
  chromium.Wait();
  return dom;
}

// A bench runs two rounds on two simulated boards; served from the folder's record, the page shows
// a tile per port with the last board, the day's counts as the rows have them, a board's history
// by its identifier, and the export is the records command's CSV.
TEST(WebPageTest, TheBrowserShowsTheBenchesTheShiftAndABoard) {
  if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "no Chromium";
  test::TempDir dir;
  std::vector<std::unique_ptr<sim::PtyBoard>> boards;
  std::vector<std::string> args = {QUELLMARK_CLI_BINARY, "bench", "--only-config", "--rounds", "2"};
  for (int i = 0; i < 2; ++i) {
    sim::SimOptions options;
    options.firmware_rate = 115200;
    options.new_board_after_ping = true;
    boards.push_back(std::make_unique<sim::PtyBoard>(options));
    ASSERT_TRUE(boards.back()->Start());
    args.insert(args.end(), {"--port", boards.back()->port_name()});
  }
  test::WriteFile(dir / "qmComConfig",
                  "[Quellmark]\nbaudrate=9600\nDeviceId=4711\nfun_89=5092618\n[Bench]\nstation=bench-7\n");
  {
    ChildProcess bench(args, dir.path().string(), true);
    const std::string out = bench.ReadAll();
    ASSERT_TRUE(WIFEXITED(bench.Wait())) << out;
  }
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir / kRecordFileName).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 4u);
  const std::string first_id = *rows.Get(0, "device_id");

  ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "127.0.0.1:0"},
                     dir.path().string());
  const Served served = StartServe(serve);
  ASSERT_NE(served.said.find("serving this folder's record"), std::string::npos) << served.said;
  const std::string base = "http://127.0.0.1:" + served.port;

  const std::string dom = Browse(base + "/#board=" + first_id);
  ASSERT_NE(dom.find("<h1>Quellmark line</h1>"), std::string::npos) << dom.substr(0, 400);
  EXPECT_EQ(Count(dom, "class=\"tile green"), 2) << "a tile per port, its last board green";
  for (const auto& board : boards) {
    EXPECT_NE(dom.find("data-port=\"" + board->port_name() + "\""), std::string::npos);
  }
  EXPECT_NE(dom.find("<span id=\"green\">green: 4</span>"), std::string::npos)
      << "the counts are the rows'";
  EXPECT_NE(dom.find("<span id=\"red\">red: 0</span>"), std::string::npos);
  // The chart's scale: four boards in the hour, a line at every board, none left out.
  for (int n = 0; n <= 4; ++n) {
    EXPECT_NE(dom.find("text-anchor=\"end\">" + std::to_string(n) + "</text>"), std::string::npos)
        << n << ": " << dom.substr(dom.find("id=\"hours\""), 1200);
  }
  // The board's history: the one job that programmed it, with its image and values.
  const std::regex history("<tr><td>[0-9T:-]+</td><td>bench-7</td><td>[^<]+</td><td>green</td><td>" +
                           first_id + "</td>");
  EXPECT_TRUE(std::regex_search(dom, history)) << dom.substr(dom.find("id=\"board\""), 800);
  EXPECT_EQ(dom.find("id=\"problem\" style=\"display: block"), std::string::npos);

  // The page's export link, downloaded: the records command's CSV, byte for byte.
  EXPECT_NE(dom.find("<a id=\"csv\" href=\"/api/records.csv\""), std::string::npos);
  ChildProcess download({"/usr/bin/curl", "-s", "-f", base + "/api/records.csv"});
  const std::string csv = download.ReadAll();
  download.Wait();
  ChildProcess records({QUELLMARK_CLI_BINARY, "records", "--csv"}, dir.path().string());
  EXPECT_EQ(csv, records.ReadAll());
  records.Wait();

  const std::string shot = std::string(QUELLMARK_BUILD_DIR) + "/web-page-folder.png";
  Browse(base + "/#board=" + first_id, shot);
  EXPECT_TRUE(std::filesystem::exists(shot));

  // An identifier on no row (a line's block rest, as the folder noted it) is a board's history
  // too: a line of its own, never "no job touched it".
  ASSERT_EQ(ProductionRecord(dir / kRecordFileName)
                .AddGap(BlockGap("bench-7", "t", 4800, 4809, "left by a process that ended in a job")),
            "");
  const std::string gap = Browse(base + "/#board=4805");
  EXPECT_NE(gap.find("<td>bench-7</td><td>-</td><td>gap</td><td>4800..4809 (gap)</td>"),
            std::string::npos)
      << gap.substr(gap.find("id=\"board\""), 800);
  EXPECT_NE(gap.find("<td>left by a process that ended in a job</td>"), std::string::npos);
  EXPECT_EQ(gap.find("\">no job touched DeviceId"), std::string::npos);
  Browse(base + "/#board=4805", std::string(QUELLMARK_BUILD_DIR) + "/web-page-gap.png");
  serve.Signal(SIGINT);
  const int status = serve.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Ctrl-C stops it cleanly";
}

// A folder to serve: its settings and a record of one green board, ended now.
void FolderWithABoard(const test::TempDir& dir) {
  test::WriteFile(dir / "qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=1\n");
  ASSERT_EQ(ProductionRecord(dir / kRecordFileName)
                .Add(Job("a", 7, UtcText(std::chrono::system_clock::now()), kOutcomeGreen, "ok")),
            "");
}

// `count` more green rows in the folder's record, a second apart from 2026-11-01 on, made by
// SQLite itself: enough for an export that takes its time.
void AddGreenRows(const test::TempDir& dir, int count) {
  const std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(count) +
      ") INSERT INTO jobs (uid, started, ended, station, port, mode, outcome, update_results, "
      "config_results, status, attempts, duration_s, device_id) SELECT 'g' || i, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-11-01', i || ' seconds'), "
      "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-11-01', (i + 17) || ' seconds'), 'bench-' || (i % 4), "
      "'ttyUSB' || (i % 16), 'config', 'green', '0', '0', 'config setting ok', 1, 17.4, "
      "i % 65536 FROM n";
  ASSERT_EQ(
      std::system(("sqlite3 '" + (dir / kRecordFileName).string() + "' \"" + fill + "\"").c_str()),
      0);
}

// What curl gets: the status code ("000" for none within ten seconds), or the time the answer
// took ("%{time_total}").
std::string Curl(const std::vector<std::string>& extra, const std::string& url,
                 const std::string& what = "%{http_code}") {
  std::vector<std::string> args{"/usr/bin/curl", "-s", "-o", "/dev/null", "-m", "10", "-w", what};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  ChildProcess curl(args);
  const std::string out = curl.ReadAll();
  curl.Wait();
  return out;
}

// The server as an attacker on the network meets it: it answers only to its own names (no page
// on a rebinding domain reads it through the operator's browser), only reads, will not open the
// records to the network unless told the network is trusted, and a crowd of slow sockets does not
// stop its answers.
TEST(WebPageTest, TheServerAnswersOnlyItsOwnNamesAndKeepsAnswering) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(FolderWithABoard(dir));

  // On the network without a word that it is trusted: refused, saying why.
  {
    ChildProcess refused({QUELLMARK_CLI_BINARY, "serve", "--listen", "0.0.0.0:0"},
                         dir.path().string(), true);
    const std::string out = refused.ReadAll();
    const int status = refused.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << out;
    EXPECT_NE(out.find("set the viewers' password first"), std::string::npos) << out;
  }
  ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "0.0.0.0:0",
                      "--trusted-network", "--host-name", "bench-pc"},
                     dir.path().string(), true);
  const Served served = StartServe(serve);
  EXPECT_NE(served.said.find("warning: the network is taken as trusted"), std::string::npos)
      << served.said;
  const std::string& port = served.port;
  ASSERT_FALSE(port.empty()) << served.said;
  const std::string base = "http://127.0.0.1:" + port;

  const struct {
    std::vector<std::string> curl;
    const char* code;
  } cases[] = {
      {{}, "200"},
      {{"-H", "Host: localhost:" + port}, "200"},
      {{"-H", "Host: bench-pc:" + port}, "200"},
      {{"-H", "Host: BENCH-PC"}, "200"},
      {{"-H", "Host: evil.example.com"}, "421"},
      {{"-H", "Host: bench-pc.evil.example.com:" + port}, "421"},
      {{"-H", "Host: 127.0.0.1.evil.example:" + port}, "421"},
      {{"-H", "Host: 127.0.0.1.:" + port}, "421"},
      {{"-H", "Host: 127.0.0.2:" + port}, "200"},
      {{"-H", "Host:"}, "421"},
      {{"-X", "OPTIONS"}, "405"},
      {{"-X", "POST", "-d", "x"}, "405"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Curl(c.curl, base + "/"), c.code) << (c.curl.empty() ? "" : c.curl.back());
  }
  // A parameter's value that holds a raw "=" is refused, never read as its last piece.
  EXPECT_EQ(Curl({}, base + "/api/board?device_id=7"), "200");
  EXPECT_EQ(Curl({}, base + "/api/board?device_id=abc=7"), "400");
  EXPECT_EQ(Curl({}, base + "/api/records.csv?station=a=b&outcome=green"), "400");

  // Fifty sockets that send a byte now and then, never a whole request.
  std::vector<int> slow;
  for (int i = 0; i < 50; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL), 16);
    slow.push_back(fd);
  }
  // Meanwhile a shift lead opens the page in Chromium: it loads, tiles and all.
  auto page = std::async(std::launch::async, [&base] { return Browse(base + "/"); });
  for (int second = 0; second < 3; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const int fd : slow) ::send(fd, "X", 1, MSG_NOSIGNAL);
    const double took = std::stod(Curl({}, base + "/", "%{time_total}"));
    EXPECT_LT(took, 1.0) << "with 50 slow sockets open";
  }
  const std::string dom = page.get();
  EXPECT_NE(dom.find("data-port=\"ttyUSB0\""), std::string::npos) << dom.substr(0, 600);
  EXPECT_EQ(dom.find("id=\"problem\" style=\"display: block"), std::string::npos);
  for (const int fd : slow) ::close(fd);
  serve.Signal(SIGINT);
  serve.Wait();
}

// The viewers' file holds salted hashes that check the right secret and no other, survives being
// written and read back, and a file that cannot be read whole is an error, never "no sign-in".
TEST(SignInTest, TheViewersFileKeepsOnlySaltedHashes) {
  const web::PasswordHash hash = web::HashSecret("a shift lead's secret", 1000);
  ASSERT_EQ(hash.iterations, 1000u);
  EXPECT_TRUE(web::Matches("a shift lead's secret", hash));
  EXPECT_FALSE(web::Matches("a shift lead's secreT", hash));
  EXPECT_FALSE(web::Matches("", hash));
  EXPECT_NE(web::HashSecret("a shift lead's secret", 1000).salt, hash.salt) << "a salt each time";
  const auto back = web::ParseHash(web::HashText(hash));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(web::Matches("a shift lead's secret", *back));

  const std::string good = web::HashText(hash);
  for (const std::string& bad : {std::string("sha1$1000$") + good.substr(good.find('$', 14) + 1),
                                 "pbkdf2-sha256$0$00112233445566778899$" + std::string(64, 'a'),
                                 "pbkdf2-sha256$1000$0011$" + std::string(64, 'a'),
                                 "pbkdf2-sha256$1000$00112233445566778899$" + std::string(62, 'a'),
                                 "pbkdf2-sha256$1000$0011223344556677889g$" + std::string(64, 'a'),
                                 "pbkdf2-sha256$-5$00112233445566778899$" + std::string(64, 'a'),
                                 good + "$x", std::string("a shift lead's secret")}) {
    EXPECT_FALSE(web::ParseHash(bad).has_value()) << bad;
  }

  test::TempDir dir;
  const auto file = dir / web::kViewersFileName;
  std::string error;
  EXPECT_FALSE(web::ReadViewers(file, error).signs_in()) << "no file, no sign-in";
  EXPECT_EQ(error, "");
  web::Viewers viewers;
  viewers.password = hash;
  viewers.tokens["erp"] = web::HashSecret("0123456789abcdef", 1);
  ASSERT_EQ(web::WriteViewers(file, viewers), "");
  const std::string text = test::ReadFile(file);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
  const web::Viewers read = web::ReadViewers(file, error);
  ASSERT_EQ(error, "");
  ASSERT_TRUE(read.password.has_value());
  EXPECT_TRUE(web::Matches("a shift lead's secret", *read.password));
  ASSERT_EQ(read.tokens.count("erp"), 1u);
  EXPECT_TRUE(web::Matches("0123456789abcdef", read.tokens.at("erp")));

  test::WriteFile(file, text + "password hunter2\n");
  EXPECT_FALSE(web::ReadViewers(file, error).signs_in());
  EXPECT_NE(error.find("line 5"), std::string::npos) << error;
}

// A viewers file that is there but is no file to read (a folder, a link to nothing) is an error,
// never a page without sign-in; one that others could read is its owner's alone once the
// password is set again.
TEST(SignInTest, AViewersFileThatCannotBeUsedIsAnErrorAndOthersCannotReadIt) {
  test::TempDir dir;
  const auto file = dir / web::kViewersFileName;
  for (const bool folder : {true, false}) {
    SCOPED_TRACE(folder ? "a folder" : "a link to nothing");
    std::filesystem::remove_all(file);
    if (folder) {
      std::filesystem::create_directory(file);
    } else {
      std::filesystem::create_symlink(dir / "gone", file);
    }
    std::string error;
    EXPECT_FALSE(web::ReadViewers(file, error).signs_in());
    EXPECT_NE(error.find("is not a file of viewers"), std::string::npos) << error;
  }
  std::filesystem::remove_all(file);
  test::WriteFile(file, "# made by hand\n");
  std::filesystem::permissions(file, std::filesystem::perms::others_read |
                                         std::filesystem::perms::group_read,
                               std::filesystem::perm_options::add);
  web::Viewers viewers;
  viewers.password = web::HashSecret("a shift lead's secret", 1);
  ASSERT_EQ(web::WriteViewers(file, viewers), "");
  EXPECT_EQ(std::filesystem::status(file).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  std::string error;
  EXPECT_TRUE(web::ReadViewers(file, error).signs_in()) << error;
}

// Guesses are bounded per address and in all, also when sent at once; a right password from
// elsewhere still gets in; a session ends after its life, at sign-out, or when too many are kept.
TEST(SignInTest, FailedAttemptsAreBoundedAndSessionsEnd) {
  web::Viewers viewers;
  viewers.password = web::HashSecret("the right one", 1000);
  viewers.tokens["erp"] = web::HashSecret("token-of-erp", 1);
  web::SignIn sign_in(viewers);
  using Attempt = web::SignIn::Attempt;
  auto t = web::SignIn::Clock::now();
  std::string session;
  // A browser that signed in from 10.0.0.1 (a proxy everyone comes through) yesterday.
  std::string known;
  ASSERT_EQ(sign_in.TryPassword("the right one", "10.0.0.1", session, t - std::chrono::hours(20),
                                &known),
            Attempt::kSignedIn);
  ASSERT_EQ(known.size(), 64u);
  std::string forged = "0123";
  for (int i = 0; i < web::SignIn::kFailuresPerAddress; ++i) {
    EXPECT_EQ(sign_in.TryPassword("wrong", "10.0.0.1", session, t, i % 2 ? &forged : nullptr),
              Attempt::kWrong);
  }
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.0.0.1", session, t), Attempt::kTooMany)
      << "the bound holds even for the right password, from a browser not known";
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.0.0.1", session, t, &forged),
            Attempt::kTooMany)
      << "an id the server never gave is no known browser";
  std::string same = known;
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.0.0.1", session, t, &same),
            Attempt::kSignedIn)
      << "the address's guesses keep out no browser that signed in before";
  EXPECT_EQ(same, known) << "a known browser keeps its id";
  EXPECT_EQ(sign_in.TryToken("token-of-erp", "10.0.0.1", t), Attempt::kSignedIn)
      << "nor a factory system's token";
  // Wrong tokens are bounded per address; the right one still opens.
  for (int i = 0; i < web::SignIn::kFailuresPerAddress; ++i) {
    EXPECT_EQ(sign_in.TryToken("guess", "10.0.0.6", t), Attempt::kWrong);
  }
  EXPECT_EQ(sign_in.TryToken("guess", "10.0.0.6", t), Attempt::kTooMany);
  EXPECT_EQ(sign_in.TryToken("token-of-erp", "10.0.0.6", t), Attempt::kSignedIn);
  // A known browser's own guesses are bounded by themselves.
  std::string guesser;
  ASSERT_EQ(sign_in.TryPassword("the right one", "10.0.0.8", session, t, &guesser),
            Attempt::kSignedIn);
  for (int i = 0; i < web::SignIn::kFailuresPerAddress; ++i) {
    EXPECT_EQ(sign_in.TryPassword("wrong", "10.0.0.8", session, t, &guesser), Attempt::kWrong);
  }
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.0.0.8", session, t, &guesser),
            Attempt::kTooMany);
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.0.0.8", session, t), Attempt::kSignedIn)
      << "its guesses were not its address's";
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.0.0.2", session, t), Attempt::kSignedIn);
  EXPECT_TRUE(sign_in.SessionValid(session, t));
  t += std::chrono::seconds(61);
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.0.0.1", session, t), Attempt::kSignedIn)
      << "a minute later the address may try again";
  // Successes are not counted: a whole office behind one address signs in.
  for (int i = 0; i < 3 * web::SignIn::kFailuresPerAddress; ++i) {
    EXPECT_EQ(sign_in.TryPassword("the right one", "10.0.0.3", session, t), Attempt::kSignedIn);
    EXPECT_EQ(sign_in.TryToken("token-of-erp", "10.0.0.3", t), Attempt::kSignedIn);
  }
  // Many addresses guessing passwords together reach the bound in all; a factory system with its
  // token is not kept out by them, nor by wrong tokens from everywhere.
  t += std::chrono::seconds(61);
  for (int i = 0; i < web::SignIn::kFailuresInAll; ++i) {
    EXPECT_EQ(sign_in.TryPassword("guess", "10.1.0." + std::to_string(i), session, t),
              Attempt::kWrong);
    EXPECT_EQ(sign_in.TryToken("guess", "10.4.0." + std::to_string(i), t), Attempt::kWrong);
  }
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.2.0.1", session, t), Attempt::kTooMany);
  EXPECT_EQ(sign_in.TryToken("token-of-erp", "10.2.0.2", t), Attempt::kSignedIn);
  same = known;
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.2.0.3", session, t, &same),
            Attempt::kSignedIn)
      << "a browser that signed in before is not kept out by guesses from everywhere";
  t += web::SignIn::kBrowserLife;
  same = known;
  EXPECT_EQ(sign_in.TryPassword("the right one", "10.2.0.3", session, t, &same),
            Attempt::kSignedIn);
  EXPECT_NE(same, known) << "a season later the browser is known anew";
  // Guesses sent at once from one address: no more than the bound get their hash computed.
  t += std::chrono::seconds(61);
  std::atomic<int> wrong{0};
  std::vector<std::thread> guessing;
  for (int i = 0; i < 20; ++i) {
    guessing.emplace_back([&] {
      std::string s;
      if (sign_in.TryPassword("guess", "10.3.0.1", s, t) == Attempt::kWrong) ++wrong;
    });
  }
  for (auto& g : guessing) g.join();
  EXPECT_EQ(wrong.load(), web::SignIn::kFailuresPerAddress);

  t += std::chrono::seconds(61);
  ASSERT_EQ(sign_in.TryPassword("the right one", "10.0.0.4", session, t), Attempt::kSignedIn);
  const std::string first = session;
  EXPECT_TRUE(sign_in.SessionValid(first, t + web::SignIn::kSessionLife - std::chrono::seconds(1)));
  EXPECT_FALSE(sign_in.SessionValid(first, t + web::SignIn::kSessionLife));
  ASSERT_EQ(sign_in.TryPassword("the right one", "10.0.0.4", session, t), Attempt::kSignedIn);
  const std::string second = session;
  sign_in.SignOut(second);
  EXPECT_FALSE(sign_in.SessionValid(second, t));
  std::vector<std::string> sessions;
  for (std::size_t i = 0; i <= web::SignIn::kMaxSessions; ++i) {
    ASSERT_EQ(
        sign_in.TryPassword("the right one", "10.0.0.5", session, t + std::chrono::milliseconds(i)),
        Attempt::kSignedIn);
    sessions.push_back(session);
  }
  EXPECT_FALSE(sign_in.SessionValid(sessions.front(), t)) << "the oldest went";
  EXPECT_TRUE(sign_in.SessionValid(sessions[1], t));
  EXPECT_TRUE(sign_in.SessionValid(sessions.back(), t));
  EXPECT_FALSE(sign_in.SessionValid("", t));
}


// Viewers sign in: in Chromium a shift lead is sent to the sign-in, a wrong password is refused,
// the right one opens the page with a session cookie that scripts cannot read and other sites'
// requests do not carry, and signing out ends it; a factory system reads the API with its token.
// On a network address without TLS, and over TLS.
TEST(WebPageTest, ViewersSignInWithAPasswordAndSystemsWithAToken) {
  ASSERT_TRUE(std::filesystem::exists(std::string(QUELLMARK_BROWSER_DRIVER_DIR) +
                                      "/node_modules/playwright-core"))
      << "the browser driver is not installed (scripts/test installs it)";
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(FolderWithABoard(dir));
  const std::string password = "tank level 42 ok";
  {
    ChildProcess set(
        {"/bin/sh", "-c", "echo '" + password + "' | " QUELLMARK_CLI_BINARY " serve-password"},
        dir.path().string(), true);
    const std::string out = set.ReadAll();
    ASSERT_EQ(set.Wait(), 0) << out;
  }
  ChildProcess make_token({QUELLMARK_CLI_BINARY, "serve-token", "erp"}, dir.path().string());
  std::string token = make_token.ReadAll();
  ASSERT_EQ(make_token.Wait(), 0);
  token.erase(token.find_last_not_of("\n") + 1);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(test::ReadFile(dir / web::kViewersFileName).find(password), std::string::npos);
  EXPECT_EQ(test::ReadFile(dir / web::kViewersFileName).find(token), std::string::npos);
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                         "-keyout " +
                         (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() +
                         " 2>/dev/null")
                            .c_str()),
            0);

  const struct {
    const char* listen;
    bool tls;
    const char* warning;
  } cases[] = {
      {"0.0.0.0", false, "warning: without TLS, passwords and tokens travel in clear"},
      {"127.0.0.1", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.listen) + (c.tls ? " over TLS" : ""));
    std::vector<std::string> args = {QUELLMARK_CLI_BINARY, "serve", "--listen",
                                     std::string(c.listen) + ":0"};
    if (c.tls) args.insert(args.end(), {"--certificate", "cert.pem", "--key", "key.pem"});
    ChildProcess serve(args, dir.path().string(), true);
    const Served served = StartServe(serve);
    const std::string& started = served.said;
    const std::string& port = served.port;
    ASSERT_NE(started.find("signed in"), std::string::npos) << started;
    EXPECT_EQ(c.warning != nullptr, started.find("warning") != std::string::npos) << started;
    if (c.warning) {
      EXPECT_NE(started.find(c.warning), std::string::npos) << started;
    }
    const std::string base = std::string(c.tls ? "https" : "http") + "://127.0.0.1:" + port;

    const std::string shot =
        std::string(QUELLMARK_BUILD_DIR) + "/web-sign-in" + (c.tls ? "-tls" : "") + ".png";
    std::filesystem::remove(shot);
    ChildProcess driver(
        {"/usr/bin/node", std::string(QUELLMARK_BROWSER_DRIVER_DIR) + "/sign_in.mjs", base + "/",
         password, shot},
        QUELLMARK_BROWSER_DRIVER_DIR);
    const std::string report = driver.ReadAll();
    driver.Wait();
    SCOPED_TRACE(report);
    ASSERT_EQ(report.find("\"error\""), std::string::npos);
    const auto part = [&report](const std::string& name) {
      const auto at = report.find("\"" + name + "\":{");
      return at == std::string::npos ? std::string() : report.substr(at, report.find('}', at) - at);
    };
    EXPECT_NE(part("without_session").find("\"path\":\"/sign-in\",\"api\":401"), std::string::npos);
    EXPECT_NE(part("wrong").find("\"said\":\"Wrong password.\""), std::string::npos);
    EXPECT_NE(report.find("\"cookies\":[]},\"signed_in\""), std::string::npos)
        << "no cookie for a wrong password";
    const std::string in = report.substr(report.find("\"signed_in\""));
    EXPECT_NE(in.find("\"path\":\"/\",\"heading\":\"Quellmark line\",\"sign_out_shown\":true"),
              std::string::npos);
    EXPECT_NE(in.find(std::string("{\"name\":\"quellmark_session\",\"httpOnly\":true,"
                                  "\"sameSite\":\"Strict\",\"secure\":") +
                      (c.tls ? "true" : "false") + "}"),
              std::string::npos);
    EXPECT_NE(in.find("\"script_sees\":\"\",\"api\":200"), std::string::npos);
    EXPECT_NE(part("signed_out").find("\"path\":\"/sign-in\",\"api\":401"), std::string::npos);
    EXPECT_NE(report.find(std::string("\"cookies\":[{\"name\":\"quellmark_browser\",\"httpOnly\":"
                                      "true,\"sameSite\":\"Strict\",\"secure\":") +
                          (c.tls ? "true" : "false") + "}],\"cut\":[]}}"),
              std::string::npos)
        << "the session's cookie went at sign-out (the browser's stays: it opens nothing), and "
           "no navigation was cut short by another";
    EXPECT_TRUE(std::filesystem::exists(shot));

    // A factory system: its token opens the API, not the page; a wrong one nothing.
    const std::vector<std::string> k =
        c.tls ? std::vector<std::string>{"-k"} : std::vector<std::string>{};
    const auto with = [&k](std::vector<std::string> more) {
      more.insert(more.begin(), k.begin(), k.end());
      return more;
    };
    EXPECT_EQ(Curl(with({"-H", "Authorization: Bearer " + token}), base + "/api/shift"), "200");
    EXPECT_EQ(Curl(with({"-H", "Authorization: Bearer " + token}), base + "/"), "303");
    EXPECT_EQ(Curl(with({"-H", "Authorization: Bearer " + token + "0"}), base + "/api/shift"),
              "401");
    EXPECT_EQ(Curl(with({"-H", "Authorization: Bearer " + token}), base + "/api/records.csv"),
              "200");
    // An order's report is read as JSON with the token (this folder has none of that name).
    EXPECT_EQ(Curl(with({"-H", "Authorization: Bearer " + token}), base + "/api/order?name=WO-1"),
              "404");
    EXPECT_EQ(Curl(with({}), base + "/api/order?name=WO-1"), "401");
    // A form posted from another site's page is not taken, a password or not; nor a password in
    // the address, which a proxy's log would keep.
    EXPECT_EQ(Curl(with({"-H", "Origin: http://evil.example.com", "--data-urlencode",
                         "password=" + password}),
                   base + "/sign-in"),
              "403");
    EXPECT_EQ(Curl(with({"-X", "POST"}), base + "/sign-in?password=tank%20level%2042%20ok"),
              "400");
    // A sign-in brings a password, no more: a longer body is refused, and one sent in chunks
    // (whose length nobody knows before it is read) is not read at all.
    for (const bool chunked : {false, true}) {
      std::vector<std::string> args{"--data-binary", "password=" + std::string(4096, 'a')};
      if (chunked) args.insert(args.end(), {"-H", "Transfer-Encoding: chunked"});
      EXPECT_EQ(Curl(with(args), base + "/sign-in"), chunked ? "411" : "413");
    }
    EXPECT_EQ(Curl(with({"-H", "Transfer-Encoding: chunked", "--data-binary", "password=x"}),
                   base + "/sign-in"),
              "411");
    // Every answer keeps the page's addresses from other sites; over TLS the browser keeps to it.
    EXPECT_EQ(Curl(with({}), base + "/sign-in", "%header{referrer-policy}"), "same-origin");
    // The sign-in runs no script and takes its own style sheet only; the API's answers are no
    // page to run anything in.
    EXPECT_NE(Curl(with({}), base + "/sign-in", "%header{content-security-policy}")
                  .find("default-src 'none'; script-src 'none'; style-src 'sha256-"),
              std::string::npos);
    const std::string api_policy = Curl(with({"-H", "Authorization: Bearer " + token}),
                                        base + "/api/shift", "%header{content-security-policy}");
    EXPECT_EQ(api_policy.rfind("default-src 'none';", 0), 0u) << api_policy;
    EXPECT_EQ(api_policy.find("script-src"), std::string::npos) << api_policy;
    EXPECT_EQ(Curl(with({}), base + "/sign-in", "%header{strict-transport-security}"),
              c.tls ? "max-age=31536000" : "");
    serve.Signal(SIGINT);
    EXPECT_EQ(serve.Wait(), 0);
    const std::string logged = serve.ReadAll();
    EXPECT_EQ(logged.find(password), std::string::npos) << "no password in the log";
    EXPECT_EQ(logged.find(token), std::string::npos) << "no token in the log";
    // Who signed in and who failed, each line with its time; a wrong token too.
    const std::string when = R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z )";
    EXPECT_TRUE(std::regex_search(logged, std::regex(when + "signed in from 127\\.0\\.0\\.1")))
        << logged;
    EXPECT_TRUE(std::regex_search(logged, std::regex(when + "a wrong password from 127")))
        << logged;
    EXPECT_TRUE(std::regex_search(logged, std::regex(when + "a wrong token from 127"))) << logged;
  }
  // A guesser is held back: after five wrong passwords even the right one waits a minute, unless
  // it comes from a browser that signed in before; a factory system's token is never kept out. An
  // X-Forwarded-For header of the guesser's own changes nothing.
  const std::string jar = (dir / "known-browser").string();
  {
    ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "127.0.0.1:0"},
                       dir.path().string(), true);
    const std::string port = StartServe(serve).port;
    ASSERT_FALSE(port.empty());
    const std::string sign_in = "http://127.0.0.1:" + port + "/sign-in";
    ASSERT_EQ(Curl({"-c", jar, "--data-urlencode", "password=" + password}, sign_in), "303");
    ASSERT_NE(test::ReadFile(jar).find(web::kBrowserCookie), std::string::npos);
    std::string codes;
    for (int i = 0; i < 6; ++i) {
      codes += Curl({"-H", "X-Forwarded-For: 10.9.0." + std::to_string(i), "--data-urlencode",
                     "password=guess " + std::to_string(i)},
                    sign_in) +
               " ";
    }
    codes += Curl({"--data-urlencode", "password=" + password}, sign_in) + " ";
    codes += Curl({"-b", jar, "--data-urlencode", "password=" + password}, sign_in) + " ";
    codes += Curl({"-H", "Authorization: Bearer " + token}, "http://127.0.0.1:" + port +
                  "/api/shift");
    EXPECT_EQ(codes, "401 401 401 401 401 429 429 303 200");
    serve.Signal(SIGINT);
    serve.Wait();
  }
  // Behind a proxy the operator names, a client's typos lock out that client alone.
  ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "127.0.0.1:0",
                      "--trusted-proxy", "127.0.0.1"},
                     dir.path().string(), true);
  const std::string port = StartServe(serve).port;
  ASSERT_FALSE(port.empty());
  const std::string sign_in = "http://127.0.0.1:" + port + "/sign-in";
  const auto from = [&](const std::string& client, const std::string& word) {
    return Curl({"-H", "X-Forwarded-For: 192.0.2.1, " + client, "--data-urlencode",
                 "password=" + word},
                sign_in);
  };
  std::string codes;
  for (int i = 0; i < 6; ++i) codes += from("10.9.0.1", "guess " + std::to_string(i)) + " ";
  codes += from("10.9.0.1", password) + " " + from("10.9.0.2", password);
  EXPECT_EQ(codes, "401 401 401 401 401 429 429 303");
  serve.Signal(SIGINT);
  serve.Wait();
  const std::string logged = serve.ReadAll();
  EXPECT_NE(logged.find("a wrong password from 10.9.0.1\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("signed in from 10.9.0.2\n"), std::string::npos) << logged;
}

// CPU seconds the process `pid` has used so far (user and system), from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Exports whose readers leave after the first rows stop reading the record: the server's CPU
// time for eight of them stays well under what one whole export costs, and the page answers at
// once again.
TEST(WebPageTest, AnExportCutOffByItsReaderStopsItsScan) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(FolderWithABoard(dir));
  ASSERT_NO_FATAL_FAILURE(AddGreenRows(dir, 300000));
  ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "127.0.0.1:0"},
                     dir.path().string(), true);
  const std::string port = StartServe(serve).port;
  ASSERT_FALSE(port.empty());
  const std::string csv = "http://127.0.0.1:" + port + "/api/records.csv";

  // One whole export: what a scan to the end costs the server.
  const double before_whole = CpuSeconds(serve.pid());
  ASSERT_EQ(Curl({}, csv), "200");
  const double whole = CpuSeconds(serve.pid()) - before_whole;
  ASSERT_GT(whole, 0.1) << "too few rows to measure";

  // Eight readers that take the first 64 KB and leave, at once.
  const double before_cut = CpuSeconds(serve.pid());
  std::vector<std::unique_ptr<ChildProcess>> readers;
  for (int i = 0; i < 8; ++i) {
    readers.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "curl -s -N '" + csv + "' | head -c 65536 > /dev/null"}));
  }
  for (auto& r : readers) r->Wait();
  std::this_thread::sleep_for(std::chrono::seconds(2));  // what still ran, has run
  const double cut = CpuSeconds(serve.pid()) - before_cut;
  EXPECT_LT(cut, whole / 2) << "eight cut exports cost " << cut << " s, one whole one " << whole;
  const double took = std::stod(Curl({}, "http://127.0.0.1:" + port + "/api/now", "%{time_total}"));
  EXPECT_LT(took, 1.0);
  serve.Signal(SIGINT);
  serve.Wait();
}

// This machine's first address other than loopback; empty when it has none.
std::string NetworkAddress() {
  ifaddrs* all = nullptr;
  std::string found;
  if (::getifaddrs(&all) != 0) return found;
  for (const ifaddrs* a = all; a && found.empty(); a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) &&
        std::string(text).rfind("127.", 0)) {
      found = text;
    }
  }
  ::freeifaddrs(all);
  return found;
}

// One address on the network gets a bounded share of the server: slow exports read from it hold
// their place to their last byte, those past the share are refused at once, this PC's own
// requests are still answered, and the share comes back when the exports end.
TEST(WebPageTest, OneAddressGetsABoundedShare) {
  const std::string address = NetworkAddress();
  if (address.empty()) GTEST_SKIP() << "this machine has no address but loopback";
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(FolderWithABoard(dir));
  // Rows enough that a slow reader's export lasts.
  ASSERT_NO_FATAL_FAILURE(AddGreenRows(dir, 60000));
  ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "0.0.0.0:0",
                      "--trusted-network", "--host-name", address},
                     dir.path().string(), true);
  const std::string port = StartServe(serve).port;
  ASSERT_FALSE(port.empty());
  const std::string base = "http://" + address + ":" + port;
  // Ten slow exports: those past the share are answered at once and end; the others read on
  // until they are stopped.
  std::vector<std::unique_ptr<ChildProcess>> exports;
  for (int i = 0; i < 10; ++i) {
    exports.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/curl", "-s", "-o", "/dev/null", "--limit-rate", "20k",
                                 "-m", "300", "-w", "%{http_code}", base + "/api/records.csv"}));
  }
  const auto ended = [&exports] {
    return std::count_if(exports.begin(), exports.end(), [](auto& e) { return e->Ended(); });
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (ended() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Curl({}, base + "/api/now"), "429") << "the address has its share";
  EXPECT_EQ(Curl({}, "http://127.0.0.1:" + port + "/api/now"), "200") << "this PC is answered";
  std::map<std::string, int> codes;
  for (auto& e : exports) {
    if (!e->Ended()) {
      ++codes["reading"];
      e->Signal(SIGTERM);
    } else {
      ++codes[e->ReadAll()];
    }
    e->Wait();
  }
  EXPECT_EQ(codes, (std::map<std::string, int>{{"reading", 8}, {"429", 2}}));
  // The share comes back as the server sees the readers gone.
  std::string back;
  while ((back = Curl({}, base + "/api/now")) != "200" && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(back, "200") << "the share is back";
  serve.Signal(SIGINT);
  serve.Wait();
}

// A socket to 127.0.0.1:`port` from `from` (an address of this machine); -1 when it cannot.
int SocketFrom(const std::string& from, const std::string& to, const std::string& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  ::inet_pton(AF_INET, to.c_str(), &remote.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Resident memory of `pid`, in MB.
double ResidentMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// The server holds against what one client on the network can send: header lines without end
// (431 once a request's head is past its bound, the memory flat), sockets that trickle a request
// in (cut off at the request's deadline however slowly they send), sockets held open from
// hundreds of addresses, and more from one address than its share (closed as they come): the
// page answers others all along.
TEST(WebPageTest, FloodsAndSlowSocketsLeaveThePageAnswering) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(FolderWithABoard(dir));
  ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "0.0.0.0:0", "--trusted-network"},
                     dir.path().string(), true);
  const std::string port = StartServe(serve).port;
  ASSERT_FALSE(port.empty());
  const std::string page = "http://127.0.0.1:" + port + "/";
  // Answered, rather than left to time out as it was when every worker was held.
  const auto answered_at_once = [&] { return Curl({}, page) == "200"; };
  const double before = ResidentMb(serve.pid());

  // Four connections sending header lines, 50 MB each if the server took them.
  std::vector<std::future<std::string>> floods;
  for (int i = 0; i < 4; ++i) {
    floods.push_back(std::async(std::launch::async, [&port] {
      const int fd = SocketFrom("127.0.0.1", "127.0.0.1", port);
      if (fd < 0) return std::string("no connection");
      std::string line = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
      line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
      for (std::size_t sent = 0; sent < 50u << 20; sent += line.size()) {
        if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) <= 0) break;
      }
      char answer[64] = {};
      const ssize_t n = ::recv(fd, answer, sizeof answer - 1, 0);
      ::close(fd);
      return n > 0 ? std::string(answer, static_cast<std::size_t>(n)) : std::string("nothing");
    }));
  }
  for (auto& flood : floods) {
    const std::string answer = flood.get();
    EXPECT_EQ(answer.rfind("HTTP/1.1 431", 0), 0u) << answer;
  }
  EXPECT_LT(ResidentMb(serve.pid()), before + 16) << "the floods were not kept";
  EXPECT_TRUE(answered_at_once());

  // Three hundred sockets from as many addresses (loopback ones stand in for the network's), each
  // a request trickling in a header line a second.
  std::vector<int> trickling;
  for (int i = 0; i < 300; ++i) {
    const std::string from = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250);
    const int fd = SocketFrom(from, "127.0.0.1", port);
    ASSERT_GE(fd, 0) << from;
    ASSERT_GT(::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL), 0);
    trickling.push_back(fd);
  }
  const auto opened = std::chrono::steady_clock::now();
  std::size_t cut = 0;
  for (int second = 0; second < 40 && cut < trickling.size(); ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cut = 0;
    for (const int fd : trickling) {
      if (::send(fd, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL) <= 0) ++cut;
    }
    if (second < 3) {
      EXPECT_TRUE(answered_at_once()) << "with 300 trickling sockets, second " << second;
    }
  }
  EXPECT_EQ(cut, trickling.size()) << "each was cut off at its request's deadline";
  EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::seconds(9))
      << "no sooner than the deadline";
  for (const int fd : trickling) ::close(fd);

  // One address on the network holds its share of connections, no more: the rest are closed at
  // once, and this PC is still answered.
  if (const std::string address = NetworkAddress(); !address.empty()) {
    std::vector<pollfd> held;
    for (int i = 0; i < 100; ++i) {
      const int fd = SocketFrom(address, address, port);
      ASSERT_GE(fd, 0);
      held.push_back({fd, POLLIN, 0});
    }
    // A socket past the share is closed by the server as it takes it; one within it waits for a
    // request that never comes (until its deadline, 10 s after it was taken).
    const int share = 16;
    int closed = 0;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
         closed < 100 - share && std::chrono::steady_clock::now() < until;) {
      ::poll(held.data(), held.size(), 100);
      closed = static_cast<int>(std::count_if(held.begin(), held.end(), [](const pollfd& p) {
        char byte;
        return (p.revents & (POLLIN | POLLHUP)) && ::recv(p.fd, &byte, 1, MSG_PEEK) == 0;
      }));
    }
    EXPECT_EQ(closed, 100 - share) << "the sockets past the address's share, and no other";
    EXPECT_TRUE(answered_at_once());
    for (const auto& p : held) ::close(p.fd);
  }
  serve.Signal(SIGINT);
  serve.Wait();
}

// The texts one tile showed, in order, as the driver reports them: `"key":[...]`.
std::string TileHistory(const std::string& report, const std::string& key) {
  const auto at = report.find(web::JsonString(key) + ":[");
  if (at == std::string::npos) return {};
  return report.substr(at, report.find(']', at) - at);
}

// Two benches on a real PostgreSQL line update and configure a board each while a shift lead
// watches the page (Chromium driven through its DevTools protocol): each tile goes through the
// update's percentages and then green without the page being reloaded; the shift's counts are the
// line's rows; a search finds a board's history; the export downloads as `records --line --csv`;
// the server taken away and brought back, the page's API says so and comes back with it.
TEST(WebPageTest, OnALineTheTilesFollowEachJobLive) {
  if (test::Env("QUELLMARK_TEST_LINE_DSN").empty()) {
    GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
  }
  ASSERT_TRUE(std::filesystem::exists(std::string(QUELLMARK_BROWSER_DRIVER_DIR) +
                                      "/node_modules/playwright-core"))
      << "the browser driver is not installed (scripts/test installs it)";
  const std::string line = test::NewLineDatabase();
  ASSERT_FALSE(line.empty());

  // A bench: its settings on the line, a firmware image long enough to watch, and a board in its
  // boot loader that answers at the wire's pace.
  struct Station {
    test::TempDir dir;
    std::unique_ptr<sim::PtyBoard> board;
  };
  std::vector<std::unique_ptr<Station>> stations;
  for (const char* name : {"bench-A", "bench-B"}) {
    auto s = std::make_unique<Station>();
    test::WriteFile(s->dir / "qmComConfig", std::string("[Quellmark]\nbaudrate=9600\nDeviceId=4711\n"
                                                        "fun_89=5092618\n[Bench]\nstation=") +
                                                name + "\n[Line]\ndsn=" + line + "\nblock=5\n");
    test::WriteFile(s->dir / "Zkeb.dll", "BRQ");
    test::WriteFile(s->dir / "ZK900.zkhw", std::string(60000, 'x'));
    sim::SimOptions options;
    options.start_in_boot_loader = true;
    options.boot_rate = options.firmware_rate = 115200;
    options.boot_request = {'B', 'R', 'Q'};
    options.pace = true;
    s->board = std::make_unique<sim::PtyBoard>(options);
    ASSERT_TRUE(s->board->Start());
    stations.push_back(std::move(s));
  }
  {
    ChildProcess init({QUELLMARK_CLI_BINARY, "line", "init"}, stations[0]->dir.path().string(),
                      true);
    const std::string out = init.ReadAll();
    ASSERT_EQ(init.Wait(), 0) << out;
  }

  // The page, served from the line's database for the folder of neither bench.
  test::TempDir office;
  test::WriteFile(office / "qmComConfig", "[Line]\ndsn=" + line + "\n");
  ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "127.0.0.1:0"},
                     office.path().string());
  const Served served = StartServe(serve);
  ASSERT_NE(served.said.find("the line's database (a connection string with DSN, Database)\n"
                             "serving the line's page"),
            std::string::npos)
      << served.said;
  const std::string& port = served.port;

  const std::string shot = std::string(QUELLMARK_BUILD_DIR) + "/web-page.png";
  const auto download = office / "downloaded.csv";
  std::filesystem::remove(shot);
  ChildProcess driver({"/usr/bin/node", std::string(QUELLMARK_BROWSER_DRIVER_DIR) + "/line_page.mjs",
                       "http://127.0.0.1:" + port + "/", "2", "2", shot, download.string()},
                      QUELLMARK_BROWSER_DRIVER_DIR);
  ASSERT_EQ(driver.ReadLine(), "opened") << "the page is open before the boards start";
  std::vector<std::unique_ptr<ChildProcess>> benches;
  for (auto& s : stations) {
    benches.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{QUELLMARK_CLI_BINARY, "bench", "--rounds", "1", "--port",
                                 s->board->port_name()},
        s->dir.path().string(), true));
  }
  for (auto& b : benches) {
    const std::string out = b->ReadAll();
    EXPECT_TRUE(WIFEXITED(b->Wait())) << out;
  }
  const std::string report = driver.ReadAll();
  driver.Wait();
  ASSERT_EQ(report.find("\"error\""), std::string::npos) << report;

  RecordTable rows;
  ASSERT_EQ(LineDatabase(line).Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 2u);
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    const std::string key = *rows.Get(r, "station") + " " + *rows.Get(r, "port");
    const std::string tile = TileHistory(report, key);
    SCOPED_TRACE(key + ": " + tile);
    // The update's progress while it ran, then the board green: seen on one open page.
    std::smatch update;
    ASSERT_TRUE(std::regex_search(tile, update, std::regex(R"("big":"update ([0-9]+)%")")));
    EXPECT_LT(std::stoi(update[1]), 100) << "caught in the middle of the update";
    const auto green = tile.find("tile green");
    EXPECT_NE(green, std::string::npos);
    EXPECT_LT(tile.find("\"big\":\"update "), green) << "the update came before green";
    EXPECT_EQ(*rows.Get(r, "outcome"), kOutcomeGreen);
  }
  EXPECT_NE(report.find("\"reloaded\":false"), std::string::npos) << report;
  EXPECT_NE(report.find("\"green\":2,"), std::string::npos) << "the shift's count is the rows'";
  EXPECT_NE(report.find("\"red\":0,"), std::string::npos) << report;
  EXPECT_NE(report.find("\"problem\":\"\""), std::string::npos) << report;

  EXPECT_NE(report.find("\"hashed\":\"0\""), std::string::npos) << "the address's board followed";
  std::smatch wide;
  ASSERT_TRUE(std::regex_search(report, wide, std::regex(R"x("wide":([0-9]+))x"))) << report;
  EXPECT_LE(std::stoi(wide[1]), 1280) << "a board's history fits a window 1280 pixels wide";
  // The board searched: its history is the line's row of that identifier.
  std::smatch searched;
  ASSERT_TRUE(std::regex_search(report, searched, std::regex(R"x("searched":"([0-9]+)")x")));
  RecordFilter filter;
  filter.device_id = std::stol(searched[1]);
  RecordTable history;
  ASSERT_EQ(LineDatabase(line).Read(filter, history), "");
  ASSERT_EQ(history.rows.size(), 1u);
  EXPECT_NE(report.find("\"history\":[[" + web::JsonString(*history.Get(0, "started")).substr(0, 20)),
            std::string::npos)
      << report;
  EXPECT_NE(report.find(web::JsonString(*history.Get(0, "station")) + "," +
                        web::JsonString(*history.Get(0, "port")) + ",\"green\"," +
                        web::JsonString(std::string(searched[1]))),
            std::string::npos)
      << report;

  // The export, downloaded through the page's link: the records command's CSV of the line.
  ChildProcess records({QUELLMARK_CLI_BINARY, "records", "--line", "--csv"},
                       stations[0]->dir.path().string());
  const std::string csv = records.ReadAll();
  records.Wait();
  EXPECT_EQ(test::ReadFile(download), csv);
  EXPECT_TRUE(std::filesystem::exists(shot));

  // The server taken away and back: the API says so (naming nothing of the connection) and then
  // answers again from the same running serve.
  const auto get = [&](const std::string& path) {
    ChildProcess curl({"/usr/bin/curl", "-s", "-w", "\n%{http_code}", "http://127.0.0.1:" + port + path});
    const std::string out = curl.ReadAll();
    curl.Wait();
    return out;
  };
  ASSERT_EQ(std::system((test::Env("QUELLMARK_TEST_PG_CTL") + " stop").c_str()), 0);
  // The last answer may be given for a moment while the next is computed; then it says so.
  std::string away = get("/api/now");
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       away.substr(away.size() - 3) != "503" && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    away = get("/api/now");
  }
  ASSERT_EQ(std::system((test::Env("QUELLMARK_TEST_PG_CTL") + " start").c_str()), 0);
  EXPECT_EQ(away.substr(away.size() - 3), "503") << away;
  EXPECT_EQ(away.find("line_"), std::string::npos) << "no database name: " << away;
  EXPECT_EQ(away.find("DSN"), std::string::npos) << away;
  const std::string back = get("/api/now");
  EXPECT_EQ(back.substr(back.size() - 3), "200") << back;
  EXPECT_NE(back.find("\"station\":\"bench-A\""), std::string::npos) << back;
  serve.Signal(SIGINT);
  serve.Wait();
}

// On a line, an export read slowly holds up only itself: a reader that takes nothing after the
// first bytes of the whole record leaves another export of one board to be answered, and then
// reads its own to its end.
TEST(WebPageTest, OnALineASlowExportHoldsUpNoOtherExport) {
  const std::string line = test::NewLineDatabase();
  if (line.empty()) GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
  test::TempDir office;
  test::WriteFile(office / "qmComConfig", "[Line]\ndsn=" + line + "\n");
  {
    ChildProcess init({QUELLMARK_CLI_BINARY, "line", "init"}, office.path().string(), true);
    const std::string out = init.ReadAll();
    ASSERT_EQ(init.Wait(), 0) << out;
  }
  // Rows enough that a reader who stops reading leaves the server with most of them to send.
  constexpr int kRows = 60000;
  bool filled = false;
  test::Psql(line.substr(line.find("Database=") + 9),
             "INSERT INTO quellmark_jobs (uid, started, ended, station, port, mode, outcome, "
             "update_results, config_results, status, attempts, duration_s, device_id) SELECT "
             "'g' || i, '2026-11-01T00:00:00.000Z', '2026-11-01T00:00:17.000Z', 'bench-' || "
             "(i % 4), 'ttyUSB' || (i % 16), 'config', 'green', '0', '0', 'config setting ok', 1, "
             "17.4, 1000 + i FROM generate_series(1, " + std::to_string(kRows) + ") AS i",
             &filled);
  ASSERT_TRUE(filled);
  ChildProcess serve({QUELLMARK_CLI_BINARY, "serve", "--listen", "127.0.0.1:0"},
                     office.path().string(), true);
  const std::string port = StartServe(serve).port;
  ASSERT_FALSE(port.empty());

  // The slow reader: a small window, and nothing read past the first bytes for now.
  const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
  const int window = 4096;
  ASSERT_EQ(::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &window, sizeof window), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string ask = "GET /api/records.csv HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                          "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(slow, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  std::string got;
  char buffer[4096];
  while (got.find("\r\n\r\n") == std::string::npos || got.find("\ng") == std::string::npos) {
    const ssize_t n = ::recv(slow, buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0) << got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got.substr(0, 200);

  // Meanwhile one board's export, answered whole.
  ChildProcess fast({"/usr/bin/curl", "-s", "-m", "60", "-w", "\n%{http_code}",
                     "http://127.0.0.1:" + port + "/api/records.csv?device_id=1007"});
  const std::string one = fast.ReadAll();
  fast.Wait();
  EXPECT_EQ(one.substr(one.size() - 3), "200") << one;
  EXPECT_NE(one.find("\ng7,"), std::string::npos) << one;
  EXPECT_EQ(one.find("\ng"), one.rfind("\ng")) << "its row alone: " << one;

  // The slow reader was never cut off: its export reads on to its last row and its end.
  for (ssize_t n; (n = ::recv(slow, buffer, sizeof buffer, 0)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(slow);
  EXPECT_NE(got.find("\ng60000,"), std::string::npos) << "the last row";
  EXPECT_EQ(got.substr(got.size() - 5), "0\r\n\r\n") << "the chunked answer's end";
  serve.Signal(SIGINT);
  serve.Wait();
}

}  // namespace
}  // namespace quellmark

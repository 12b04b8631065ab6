// A job's one way through: the folder opened once, one gate before the board, one ending after
// it, for every front end. quellmark-cli processes in folders of their own with simulated boards,
// in a folder without a line and on the line's PostgreSQL server of the test command: what a
// board receives, what its order counts, what the settings file keeps, and that a board is
// touched only when its job can be traced.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "record/ProductionRecord.h"
#include "record/line/LineDatabase.h"
#include "support/Files.h"
#include "support/Line.h"
#include "support/OrderBench.h"
#include "support/SettingsAfterJob.h"

namespace quellmark {
namespace {

using test::OrderBench;

// Runs `sql` on the folder's record, as someone with the file at hand would.
void OnTheRecord(const std::filesystem::path& dir, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / kRecordFileName).string().c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string said = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << said;
}

// The line of `order list` that names `order`.
std::string ListLine(OrderBench& bench, const std::string& order) {
  auto [list, code] = bench.Cli({"order", "list"});
  EXPECT_EQ(code, 0) << list;
  const auto at = list.find(order + " ");
  return at == std::string::npos ? list : list.substr(at, list.find('\n', at) - at);
}

// The folder's rows, or the line's.
RecordTable Rows(OrderBench& bench, const std::string& line) {
  RecordTable rows;
  if (line.empty()) {
    EXPECT_EQ(ProductionRecord(bench.dir() / kRecordFileName).Read({}, rows), "");
  } else {
    EXPECT_EQ(LineDatabase(line).Read({}, rows), "");
  }
  return rows;
}

// Each test runs in a folder without a line, then on a line of its own on the test command's
// server (skipped without one).
class JobWayTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    line_ = test::NewLineDatabase(&database_);
    if (line_.empty()) GTEST_SKIP() << "no line database server (scripts/postgres starts one)";
  }
  // Makes the line from `bench`'s folder, as a shift lead does once.
  void MakeLine(OrderBench& bench) {
    if (line_.empty()) return;
    auto [out, code] = bench.Cli({"line", "init"});
    ASSERT_EQ(code, 0) << out;
  }

  std::string line_;
  std::string database_;
};

// An order counts a board only once its row is written: a row the record refuses (a broken
// record) leaves the board uncounted, its job red (it counted as green, and run exited 0).
TEST_P(JobWayTest, AnOrderCountsOnlyTheBoardsWhoseRowIsWritten) {
  OrderBench bench(line_, 100, 1);
  MakeLine(bench);
  {
    auto [out, code] = bench.Cli({"order", "new", "WO-1", "--quantity", "3", "--image", "fw.bin"});
    ASSERT_EQ(code, 0) << out;
  }
  {
    auto [out, code] = bench.Cli({"run", "--port", bench.port(0), "--order", "WO-1", "--operator", "Ana"});
    ASSERT_EQ(code, 0) << out;
  }
  OnTheRecord(bench.dir(),
              "CREATE TRIGGER refuse_row BEFORE INSERT ON jobs WHEN NEW.operator_name = 'Bo' "
              "BEGIN SELECT RAISE(ABORT, 'the record is broken'); END");
  auto [out, code] = bench.Cli({"run", "--port", bench.port(0), "--order", "WO-1", "--operator", "Bo"});
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("config setting ok; not recorded: "), std::string::npos) << out;
  EXPECT_EQ(bench.IdsSent().size(), 2u) << "the board was programmed";
  EXPECT_NE(ListLine(bench, "WO-1").find("1 of 3        0        1"), std::string::npos)
      << ListLine(bench, "WO-1");
  int green = 0;
  const RecordTable rows = Rows(bench, line_);
  for (std::size_t r = 0; r < rows.rows.size(); ++r) green += rows.Get(r, "outcome") == kOutcomeGreen;
  EXPECT_EQ(green, 1) << "the order's count is its green rows";
  // The identifier the unrecorded board took is traced all the same, in the ledger.
  RecordTable ledger;
  ASSERT_EQ(ProductionRecord(bench.dir() / kRecordFileName).ReadLedger(ledger), "");
  ASSERT_EQ(ledger.rows.size(), 2u);
  EXPECT_EQ(ledger.Get(1, "state"), kIdProgrammed);
  if (!line_.empty()) {
    EXPECT_EQ(test::Psql(database_, "SELECT state || ' ' || count(*) FROM quellmark_order_places GROUP "
                                    "BY state ORDER BY state"),
              (std::vector<std::string>{"given back 1", "green 1"}));
    EXPECT_EQ(test::OrdersMiscounted(database_), std::vector<std::string>{});
  }
}

// An order's values go to its boards only: the next order's boards and the settings file keep
// the folder's own (the first order's filter was saved in the settings file, and every later
// board got it).
TEST_P(JobWayTest, AnOrdersValuesGoToItsBoardsOnly) {
  OrderBench bench(line_, 100, 1);
  // Every key of the settings file, with values other than the defaults.
  std::string settings = test::FullSettings(100, true);
  settings.replace(settings.find("hwpath=ZK900.zkhw"), 17, "hwpath=fw.bin");
  if (!line_.empty()) settings += "[Line]\ndsn=" + line_ + "\nblock=2\n";
  test::WriteFile(bench.dir() / "qmComConfig", settings);
  MakeLine(bench);
  for (const std::vector<std::string>& made :
       {std::vector<std::string>{"WO-A", "--set", "filter=400"}, {"WO-B"}}) {
    std::vector<std::string> args{"order", "new", made[0], "--quantity", "5", "--image", "fw.bin"};
    args.insert(args.end(), made.begin() + 1, made.end());
    auto [out, code] = bench.Cli(args);
    ASSERT_EQ(code, 0) << out;
  }
  const auto before = test::SettingsValues(bench.dir() / "qmComConfig");
  for (const char* order : {"WO-A", "WO-B"}) {
    auto [out, code] = bench.Cli({"run", "--port", bench.port(0), "--order", order, "--operator", "Ana"});
    ASSERT_EQ(code, 0) << out;
  }
  const RecordTable rows = Rows(bench, line_);
  ASSERT_EQ(rows.rows.size(), 2u);
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    EXPECT_EQ(rows.Get(r, "filter"), rows.Get(r, "work_order") == "WO-A" ? "400" : "250")
        << *rows.Get(r, "work_order");
  }
  // The settings file holds what it held, the versions the boards answered and the folder's
  // counter (a line's identifiers are the line's counter's).
  test::ExpectSettingsAfterJob(before, test::SettingsValues(bench.dir() / "qmComConfig"), "3",
                               "12", line_.empty() ? 102 : 100,
                               test::ReadFile(bench.dir() / "qmComConfig"));
}

// A folder that names a line sends every row to it and works on its orders, whether or not it
// programs identifiers; an order says whether its boards get one, and a job that would give none
// to a board of an order that does is refused before the board is touched, saying how to turn
// identifier programming on. The report counts green boards without one apart.
TEST_P(JobWayTest, AnOrderSaysWhetherItsBoardsGetAnIdentifier) {
  OrderBench bench(line_, 100, 1, 'x', false);
  MakeLine(bench);
  {
    // On a line its boards do unless said otherwise; in a folder, as the folder programs them.
    std::vector<std::string> args{"order", "new", "WO-I", "--quantity", "2", "--image", "fw.bin"};
    if (line_.empty()) args.insert(args.end(), {"--identifiers", "yes"});
    auto [out, code] = bench.Cli(args);
    ASSERT_EQ(code, 0) << out;
  }
  {
    auto [out, code] = bench.Cli({"run", "--port", bench.port(0), "--order", "WO-I", "--operator", "Ana"});
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("WO-I: its boards get a DeviceId, and this folder programs none: put the "
                       "identifier access code in fun_89 of qmComConfig"),
              std::string::npos)
        << out;
    EXPECT_EQ(bench.board(0).WithBoard([](sim::SimBoard& b) { return b.frames().size(); }), 0u);
    EXPECT_EQ(bench.ImageBytesReceived(), 0u);
    EXPECT_NE(ListLine(bench, "WO-I").find("0 of 2        0        1"), std::string::npos)
        << ListLine(bench, "WO-I");
  }
  {
    auto [out, code] = bench.Cli({"order", "new", "WO-N", "--quantity", "2", "--image", "fw.bin",
                                  "--identifiers", "no"});
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find(", no DeviceId"), std::string::npos) << out;
  }
  {
    auto [out, code] = bench.Cli({"run", "--port", bench.port(0), "--order", "WO-N", "--operator", "Ana"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_TRUE(bench.IdsSent().empty());
  }
  // Every row is where the folder's readers find it: on the line, when it names one.
  const RecordTable rows = Rows(bench, line_);
  ASSERT_EQ(rows.rows.size(), 2u);
  EXPECT_EQ(rows.Get(0, "outcome"), kOutcomeRefused);
  EXPECT_EQ(rows.Get(1, "outcome"), kOutcomeGreen);
  EXPECT_EQ(rows.Get(1, "device_id"), std::nullopt);
  auto [report, code] = bench.Cli({"order", "report", "WO-N"});
  EXPECT_EQ(code, 0) << report;
  EXPECT_NE(report.find("WO-N: 1 of 2\n"), std::string::npos) << report;
  EXPECT_NE(report.find("green without a DeviceId 1\n"), std::string::npos) << report;
}

// No board is touched whose row cannot be written: the gate refuses the job first (the board was
// configured green, "not recorded", and run exited 0).
TEST_P(JobWayTest, NoBoardIsTouchedWhoseRowCannotBeWritten) {
  OrderBench bench(line_, 100, 1, 'x', false);
  MakeLine(bench);
  std::filesystem::remove(bench.dir() / kRecordFileName);
  std::filesystem::create_directory(bench.dir() / kRecordFileName);  // no database can go there
  for (const bool only_config : {false, true}) {
    std::vector<std::string> args{"run", "--port", bench.port(0)};
    if (only_config) args.push_back("--only-config");
    auto [out, code] = bench.Cli(args);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("no board is touched while its row cannot be written"), std::string::npos)
        << out;
    EXPECT_EQ(bench.board(0).WithBoard([](sim::SimBoard& b) { return b.frames().size(); }), 0u);
    EXPECT_EQ(bench.ImageBytesReceived(), 0u);
  }
}

// An order made by the version before, which did not say whether its boards get a DeviceId, is
// worked on as before: its boards get one from the counter. In a folder of its own they get one
// as the folder programs them, so a folder that programs none still works on it (it is not
// refused as an order that wants identifiers); on a line its boards get one, as orders of a line
// always meant them to.
TEST_P(JobWayTest, AnOrderMadeByTheVersionBeforeIsWorkedOnAsBefore) {
  OrderBench bench(line_, 100, 2);
  MakeLine(bench);
  {
    auto [out, code] = bench.Cli({"order", "new", "WO-OLD", "--quantity", "3", "--image", "fw.bin"});
    ASSERT_EQ(code, 0) << out;
  }
  // As the version before left its tables; on the line, with one green board of the order
  // already, which the order's counts must take over.
  if (line_.empty()) {
    OnTheRecord(bench.dir(), "ALTER TABLE orders DROP COLUMN device_ids; PRAGMA user_version = 7");
  } else {
    auto [out, code] =
        bench.Cli({"run", "--port", bench.port(1), "--order", "WO-OLD", "--operator", "Ana"});
    ASSERT_EQ(code, 0) << out;
    test::Psql(database_, "ALTER TABLE quellmark_order_places RENAME TO quellmark_places");
    test::Psql(database_, "DROP INDEX quellmark_order_places_station");
    test::Psql(database_, "ALTER TABLE quellmark_orders DROP COLUMN green_places, DROP COLUMN "
                          "taken_places, DROP COLUMN given_back_places, DROP COLUMN last_settled");
    test::Psql(database_, "ALTER TABLE quellmark_orders DROP COLUMN device_ids");
    test::Psql(database_, "ALTER TABLE quellmark_line DROP COLUMN server");
    test::Psql(database_, "DROP TABLE quellmark_recovery");
    test::Psql(database_, "DROP INDEX quellmark_blocks_station");
    test::Psql(database_, "UPDATE quellmark_schema SET version = 7");
  }
  {
    auto [out, code] =
        bench.Cli({"run", "--port", bench.port(0), "--order", "WO-OLD", "--operator", "Ana"});
    EXPECT_EQ(code, 0) << out;
    const std::vector<int> sent = bench.IdsSent();
    const std::set<int> expected = line_.empty() ? std::set<int>{100} : std::set<int>{100, 101};
    EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), expected) << out;
  }
  if (line_.empty()) {
    // The folder's identifier programming turned off: the order's next board gets none, as before.
    std::string settings = test::ReadFile(bench.dir() / "qmComConfig");
    const std::string access = "fun_89=" + std::to_string(kDeviceIdAccessCode);
    ASSERT_NE(settings.find(access), std::string::npos) << settings;
    settings.replace(settings.find(access), access.size(), "fun_89=1");
    test::WriteFile(bench.dir() / "qmComConfig", settings);
    auto [out, code] =
        bench.Cli({"run", "--port", bench.port(1), "--order", "WO-OLD", "--operator", "Ana"});
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(bench.IdsSent(), std::vector<int>{100}) << out;
  }
  EXPECT_NE(ListLine(bench, "WO-OLD").find("2 of 3"), std::string::npos)
      << ListLine(bench, "WO-OLD");
  if (!line_.empty()) {
    EXPECT_EQ(test::OrdersMiscounted(database_), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(FolderAndLine, JobWayTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OnALine" : "InAFolder"; });

// A settings file without DeviceId is still the operator's: its values are kept and go to the
// board, and the keys it lacked are filled in and named (it was replaced by the defaults, and the
// board got those). One with DeviceId but no baudrate says that the key is missing.
TEST(JobWayFolderTest, ASettingsFileWithoutDeviceIdKeepsItsValues) {
  OrderBench bench("", 100, 1);
  test::WriteFile(bench.dir() / "qmComConfig",
                  "[Quellmark]\nfun_89=5092618\ntank_height=1500\nhwpath=fw.bin\n");
  {
    auto [out, code] = bench.Cli({"run", "--port", bench.port(0)});
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("qmComConfig held no DeviceId: the keys it lacked are filled in with their "
                       "defaults (baudrate=9600, "),
              std::string::npos)
        << out;
    const RecordTable rows = Rows(bench, "");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.Get(0, "tank_height"), "1500");
    EXPECT_EQ(bench.IdsSent(), std::vector<int>{1});
    const auto kept = test::SettingsValues(bench.dir() / "qmComConfig");
    EXPECT_EQ(kept.at("tank_height"), "1500");
    EXPECT_EQ(kept.at("fun_89"), "5092618");
    EXPECT_EQ(kept.at("hwpath"), "fw.bin");
    EXPECT_EQ(kept.at("DeviceId"), "2");
  }
  test::WriteFile(bench.dir() / "qmComConfig", "[Quellmark]\nDeviceId=7\nhwpath=fw.bin\n");
  auto [out, code] = bench.Cli({"run", "--port", bench.port(0)});
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("qmComConfig holds no baudrate (the output rate), so the form's is 1"),
            std::string::npos)
      << out;
  EXPECT_EQ(bench.IdsSent(), std::vector<int>{1}) << "the second board was not touched";
}

// A hand edit that lost the settings file's [Quellmark] line leaves its values above any section,
// where no reader sees them: the file is not taken for one without them (DeviceId 1, identifier
// programming off, the defaults filled in and a new section added), but named and left as it is,
// and no job runs until it is mended.
TEST(JobWayFolderTest, ValuesAboveTheSectionLineRefuseTheJobsAndSaySo) {
  OrderBench bench("", 100, 1);
  const std::string edited = "DeviceId=500\nfun_89=5092618\nbaudrate=9600\nhwpath=fw.bin\n"
                             "[Bench]\nstation=bench-7\n";
  test::WriteFile(bench.dir() / "qmComConfig", edited);
  auto [out, code] = bench.Cli({"run", "--port", bench.port(0)});
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("qmComConfig: values before any [Quellmark] line are not read (baudrate, "
                     "DeviceId, fun_89, hwpath): put the [Quellmark] line back above them"),
            std::string::npos)
      << out;
  EXPECT_EQ(test::ReadFile(bench.dir() / "qmComConfig"), edited);
  EXPECT_TRUE(bench.IdsSent().empty());
  EXPECT_EQ(bench.ImageBytesReceived(), 0u);
  // Mended, the file's own DeviceId goes to the board.
  test::WriteFile(bench.dir() / "qmComConfig", "[Quellmark]\n" + edited);
  std::tie(out, code) = bench.Cli({"run", "--port", bench.port(0)});
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(bench.IdsSent(), std::vector<int>{500});
}

// An order's values as they are kept are taken whole or not at all: a value no board would take
// as it stands ("8OO" was taken for 8, one out of range was passed over) refuses its jobs before
// their boards are touched.
TEST(JobWayFolderTest, AnOrdersKeptValuesAreTakenWholeOrRefused) {
  OrderBench bench("", 100, 1);
  {
    auto [out, code] = bench.Cli({"order", "new", "WO-S", "--quantity", "2", "--image", "fw.bin",
                                  "--set", "filter=80"});
    ASSERT_EQ(code, 0) << out;
  }
  const struct {
    const char* kept;
    const char* said;
  } cases[] = {
      {"filter=8OO", "filter=8OO is no plain number"},
      {"tank_height=99999", "tank height(mm) 99999 is out of range (0-9999)"},
      {"filter=80,colour=3", "\"colour\" is no configuration value an order sets"},
      {"filter", "no key=value"},
  };
  for (const auto& c : cases) {
    OnTheRecord(bench.dir(), std::string("UPDATE orders SET settings = '") + c.kept +
                                 "' WHERE name = 'WO-S'");
    auto [out, code] = bench.Cli({"run", "--port", bench.port(0), "--order", "WO-S", "--operator", "Ana"});
    EXPECT_EQ(code, 1) << c.kept << ": " << out;
    EXPECT_NE(out.find(c.said), std::string::npos) << c.kept << ": " << out;
    EXPECT_TRUE(bench.IdsSent().empty()) << c.kept;
    EXPECT_EQ(bench.ImageBytesReceived(), 0u) << c.kept;
  }
  EXPECT_NE(ListLine(bench, "WO-S").find("0 of 2        0        0"), std::string::npos)
      << ListLine(bench, "WO-S");
}

}  // namespace
}  // namespace quellmark

// The production record's file: its schema and versions, concurrent writers, filters; and the
// hash and time texts its rows carry.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <tuple>

#include "jobs/engine/JobContext.h"
#include "record/ProductionRecord.h"
#include "record/Sha256.h"
#include "record/StationName.h"
#include "record/Text.h"
#include "record/reports/RecordSummary.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

// Runs one statement on the file and returns the first column of its first row.
std::string QueryOne(const std::filesystem::path& file, const std::string& sql) {
  // The two marker texts keep a missing row or a failed statement apart from a NULL value, so a
  // comparison that fails shows which it was.
  sqlite3* db = nullptr;
  std::string value = "<no row>";
  if (sqlite3_open(file.string().c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      // The text belongs to the statement and is gone once that is finalized, so it is copied into
      // value first.
      value = text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    // Finalizing comes before closing, because sqlite3_close refuses a connection that still has
    // an open statement. Finalizing a null statement, after a failed prepare, does nothing.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return value;
}

// Runs one or more statements separated by semicolons. A failed ASSERT returns only from this
// helper: the test is marked failed, but the calling test goes on.
void Exec(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_close(db);
}

// Builds a green configuration row in which uid, identifier, start and gaps vary. Without an
// identifier its state stays empty too. gaps is a comma-separated list of passed-over identifiers,
// such as "1121,7". Tests change other fields on the returned copy.
JobRecord Row(const std::string& uid, std::optional<std::int64_t> id, const std::string& started,
              const std::string& gaps = "") {
  JobRecord row;
  row.uid = uid;
  row.started = started;
  row.ended = started;
  row.station = "bench-1";
  row.port = "ttyUSB0";
  row.mode = "config";
  row.device_id = id;
  row.device_id_state = id ? kIdProgrammed : "";
  row.gaps = gaps;
  row.outcome = kOutcomeGreen;
  row.config_results = "0";
  row.status = "config setting ok";
  row.attempts = 1;
  // Just these two configuration values count as written, and tests rely on the others, such as
  // proto, reading back empty.
  row.written = {{"tank_height", 1200}, {"filter", 300}};
  return row;
}

TEST(Sha256Test, KnownDigests) {
  const std::string million(1000000, 'a');
  // The lengths exercise the padding. The 56-byte message leaves 8 bytes in its 64-byte block, too
  // few for the marker and the length, so a second block is needed. A million bytes fill exactly
  // 15625 blocks, so the padding gets a block of its own.
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha256::Hex(reinterpret_cast<const std::uint8_t*>(c.message.data()),
                          c.message.size()),
              c.digest)
        << c.message.size() << " bytes";
  }
}

TEST(StationTest, UtcTextOfKnownMoments) {
  using namespace std::chrono;
  // The moments sit on the calendar's edges: one millisecond before 29 February 2000, a leap day
  // itself, and in the last case 3723004 ms past midnight, which is 1 h, 2 min, 3 s and 4 ms.
  // Milliseconds keep their leading zeros.
  const struct {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951782400000 - 1, "2000-02-28T23:59:59.999Z"},
      {1709164800123, "2024-02-29T00:00:00.123Z"},
      {1797379200000 + 3723004, "2026-12-16T01:02:03.004Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UtcText(system_clock::time_point(milliseconds(c.ms))), c.text);
  }
  EXPECT_FALSE(StationName().empty());
}

TEST(RecordTest, NewFileGetsTheSchemaInWalModeAndRowsReadBack) {
  test::TempDir dir;
  const auto file = dir / kRecordFileName;
  ProductionRecord record(file);
  JobRecord row = Row("a", 120, "2026-12-16T08:00:00.000Z");
  // The comma and the quotes must come back from the file unchanged; quoting belongs to the CSV
  // export alone.
  row.status = "config setting ok, \"quoted\"";
  row.image_name = "ZK900.zkhw";
  row.image_size = 4096;
  ASSERT_EQ(record.Add(row), "");
  EXPECT_EQ(QueryOne(file, "PRAGMA user_version"), std::to_string(kRecordSchemaVersion));
  // Both the WAL mode and the version are stored in the file itself, which is why the separate
  // connection of QueryOne can see them.
  EXPECT_EQ(QueryOne(file, "PRAGMA journal_mode"), "wal");

  RecordTable table;
  ASSERT_EQ(record.Read({}, table), "");
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.Get(0, "status"), row.status);
  EXPECT_EQ(table.Get(0, "device_id"), "120");
  EXPECT_EQ(table.Get(0, "tank_height"), "1200");
  EXPECT_EQ(table.Get(0, "proto"), std::nullopt) << "a value not written stays empty";
  EXPECT_EQ(table.Get(0, "image_size"), "4096");
  EXPECT_EQ(table.Get(0, "boot_rate"), std::nullopt);
  // The same row goes in a second time, so its uid "a" breaks the uniqueness rule, and Add must
  // report this in its returned text.
  EXPECT_EQ(record.Add(row).find("cannot write the row") != std::string::npos, true)
      << "a row's identity is unique";
}

// What the readers of the identifiers and the line's block tell (the counter's floor, where an
// identifier went, the folder's block): the same from a file of an older schema as after a write
// has brought it up to date, and reading creates, migrates and changes nothing.
TEST(RecordTest, ReadersChangeNothingAndReadOlderFilesAsWritersWould) {
  test::TempDir dir;
  // Holds every answer of one round of reader calls, so that the rounds before and after a
  // migration can be compared field by field. highest starts at -2 because -1 is a real answer,
  // meaning no identifier yet; a reader that never set it would show.
  struct Told {
    std::string errors;
    LineBlock block;
    bool joined = false;
    std::int64_t highest = -2;
    std::optional<HeldIdentifier> held_7, held_9, held_5;
    std::vector<std::string> requests;
  };
  // The error texts are joined, so errors is empty only if all seven calls succeeded.
  const auto tell = [](const ProductionRecord& record) {
    Told t;
    t.errors += record.LoadBlock(t.block);
    t.errors += record.JoinedLine(t.joined);
    t.errors += record.HighestIdentifier(t.highest);
    t.errors += record.FindHeld(7, t.held_7);
    t.errors += record.FindHeld(9, t.held_9);
    t.errors += record.FindHeld(5, t.held_5);
    t.errors += record.ReadBlockRequests(t.requests);
    return t;
  };
  // Reads the raw bytes, so that even a change in the file's header, such as its version number,
  // would be noticed.
  const auto slurp = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  // No record yet: nothing to tell, and no file made for asking.
  const auto none = dir / "none.sqlite";
  // Asking about a missing file is no error: the readers give empty answers, and the check for the
  // file comes after all of them have run.
  const Told empty = tell(ProductionRecord(none));
  EXPECT_EQ(empty.errors, "");
  EXPECT_TRUE(empty.block.empty());
  EXPECT_FALSE(empty.joined);
  EXPECT_EQ(empty.highest, -1);
  EXPECT_FALSE(empty.held_7);
  EXPECT_FALSE(std::filesystem::exists(none));

  // A record of the second schema (a line's block, no ledger, no holder): 3 went to a board with
  // 9 passed over, then 7 from the line's block 100..109 (next 104).
  const auto second = dir / "second.sqlite";
  // The old tables are written out by hand, not made by the program, so this case stays fixed when
  // the current schema changes. Keep it as it is when adding a version, since it stands for files
  // already in use.
  Exec(second,
       "CREATE TABLE jobs (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, started TEXT NOT "
       "NULL, ended TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL, mode TEXT NOT NULL, "
       "image_name TEXT, image_size INTEGER, image_sha256 TEXT, boot_rate INTEGER, firmware_rate "
       "INTEGER, hw_version INTEGER, sw_version INTEGER, baudrate INTEGER, proto INTEGER, "
       "sound_wave_speed INTEGER, addressOfProto16 INTEGER, sound_wave_speed_55 INTEGER, "
       "tank_height INTEGER, filter INTEGER, device_id INTEGER, device_id_state TEXT, gaps TEXT "
       "NOT NULL DEFAULT '', outcome TEXT NOT NULL, update_results TEXT NOT NULL, config_results "
       "TEXT NOT NULL, status TEXT NOT NULL, attempts INTEGER NOT NULL, duration_s REAL NOT NULL, "
       "line_state INTEGER); "
       "CREATE TABLE line_block (one INTEGER PRIMARY KEY CHECK (one = 1), first_id INTEGER NOT "
       "NULL, last_id INTEGER NOT NULL, next_id INTEGER NOT NULL, in_use INTEGER NOT NULL); "
       "CREATE TABLE line_gaps (uid TEXT NOT NULL UNIQUE, first_id INTEGER NOT NULL, last_id "
       "INTEGER NOT NULL, station TEXT NOT NULL, noted TEXT NOT NULL, reason TEXT NOT NULL, sent "
       "INTEGER NOT NULL DEFAULT 0); "
       "INSERT INTO jobs (uid, started, ended, station, port, mode, device_id, device_id_state, "
       "gaps, outcome, update_results, config_results, status, attempts, duration_s, line_state) "
       "VALUES ('a', '2026-11-01T08:00:00.000Z', '2026-11-01T08:00:09.000Z', 's', 'p', 'config', "
       "3, 'programmed', '9', 'green', '', '0', 'ok', 1, 9.0, NULL), ('b', "
       "'2026-11-02T08:00:00.000Z', '2026-11-02T08:00:09.000Z', 's', 'p', 'config', 7, "
       "'programmed', '', 'green', '', '0', 'ok', 1, 9.0, 0); "
       "INSERT INTO line_block VALUES (1, 100, 109, 104, 0); PRAGMA user_version = 2");
  const std::string before = slurp(second);
  const Told old = tell(ProductionRecord(second));
  EXPECT_EQ(old.errors, "");
  EXPECT_EQ(slurp(second), before) << "a reader changed the file";
  // Reading must not raise the version either; only a write may migrate the file.
  EXPECT_EQ(QueryOne(second, "PRAGMA user_version"), "2");
  EXPECT_EQ(old.block.first, 100);
  EXPECT_EQ(old.block.last, 109);
  EXPECT_EQ(old.block.next, 104);
  EXPECT_TRUE(old.joined);
  // The highest is 7 although 9 is on record as a gap and the block reaches 109: neither
  // passed-over nor merely reserved numbers raise it.
  EXPECT_EQ(old.highest, 7);
  // The optionals are dereferenced below, so the test has to stop here if either is empty.
  ASSERT_TRUE(old.held_7 && old.held_9);
  EXPECT_EQ(old.held_7->state, kIdProgrammed);
  EXPECT_EQ(old.held_9->state, kIdGap);
  // 5 lies between 3 and 7 but was neither programmed nor listed as a gap, so nothing is told
  // about it.
  EXPECT_FALSE(old.held_5);
  // Its rows read back, the columns it has not yet empty, as a write would leave them, and it is
  // left as it was.
  RecordTable old_rows;
  ASSERT_EQ(ProductionRecord(second).Read({}, old_rows), "");
  ASSERT_EQ(old_rows.rows.size(), 2u);
  // The table has the full current set of columns even though the file lacks some of them, so
  // callers can ask for a column by name whatever the file's age.
  EXPECT_EQ(old_rows.columns.size(), kRecordColumnCount);
  EXPECT_EQ(old_rows.Get(1, "device_id"), "7");
  EXPECT_FALSE(old_rows.Get(1, "tool_version"));
  EXPECT_FALSE(old_rows.Get(1, "work_order"));
  EXPECT_EQ(slurp(second), before) << "a reader changed the file";

  // A write brings it up to date; the readers tell the same.
  ASSERT_EQ(ProductionRecord(second).Add(Row("c", std::nullopt, "2026-12-01")), "");
  ASSERT_EQ(QueryOne(second, "PRAGMA user_version"), std::to_string(kRecordSchemaVersion));
  const Told now = tell(ProductionRecord(second));
  EXPECT_EQ(now.errors, "");
  // The old file has no column for the holder, so this also checks that the migration fills in the
  // same holder that the reader assumed before.
  EXPECT_EQ(std::tie(now.block.first, now.block.last, now.block.next, now.block.holder),
            std::tie(old.block.first, old.block.last, old.block.next, old.block.holder));
  EXPECT_EQ(now.joined, old.joined);
  EXPECT_EQ(now.highest, old.highest);
  ASSERT_TRUE(now.held_7 && now.held_9);
  // The row and the time are compared along with the state, so the migrated answer must still
  // point to the same job as before.
  EXPECT_EQ(std::tie(now.held_7->row, now.held_7->when, now.held_7->state),
            std::tie(old.held_7->row, old.held_7->when, old.held_7->state));
  EXPECT_EQ(std::tie(now.held_9->row, now.held_9->when, now.held_9->state),
            std::tie(old.held_9->row, old.held_9->when, old.held_9->state));
  EXPECT_FALSE(now.held_5);
}

TEST(RecordTest, SchemaVersions) {
  test::TempDir dir;
  // An older file (no schema yet, something else in it) is brought up to date and keeps its data.
  const auto old_file = dir / "old.sqlite";
  // SQLite reports version 0 for a file that never set one, which marks this file as older than
  // the first schema. The foreign table must survive the creation of jobs beside it.
  Exec(old_file, "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('kept')");
  ASSERT_EQ(ProductionRecord(old_file).Add(Row("a", 1, "2026-12-01")), "");
  EXPECT_EQ(QueryOne(old_file, "SELECT text FROM notes"), "kept");
  EXPECT_EQ(QueryOne(old_file, "SELECT count(*) FROM jobs"), "1");

  // A record of the first schema (before the line's database) takes the line's columns and keeps
  // its rows; they never go to a line.
  const auto first = dir / "first.sqlite";
  Exec(first, "CREATE TABLE jobs (id INTEGER PRIMARY KEY, uid TEXT NOT NULL UNIQUE, started TEXT "
              "NOT NULL, ended TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL, mode TEXT "
              "NOT NULL, image_name TEXT, image_size INTEGER, image_sha256 TEXT, boot_rate "
              "INTEGER, firmware_rate INTEGER, hw_version INTEGER, sw_version INTEGER, baudrate "
              "INTEGER, proto INTEGER, sound_wave_speed INTEGER, addressOfProto16 INTEGER, "
              "sound_wave_speed_55 INTEGER, tank_height INTEGER, filter INTEGER, device_id "
              "INTEGER, device_id_state TEXT, gaps TEXT NOT NULL DEFAULT '', outcome TEXT NOT "
              "NULL, update_results TEXT NOT NULL, config_results TEXT NOT NULL, status TEXT NOT "
              "NULL, attempts INTEGER NOT NULL, duration_s REAL NOT NULL); "
              "INSERT INTO jobs (uid, started, ended, station, port, mode, outcome, "
              "update_results, config_results, status, attempts, duration_s) VALUES ('old', "
              "'2026-11-01', '2026-11-01', 's', 'p', 'config', 'green', '', '0', 'ok', 1, 4.0); "
              "PRAGMA user_version = 1");
  JobRecord for_line = Row("new", 5, "2026-12-01");
  // This flag makes the row wait for the line. The row "old" was written before the flag existed,
  // so ReadWaiting must return one row while Read returns both.
  for_line.for_line = true;
  ASSERT_EQ(ProductionRecord(first).Add(for_line), "");
  EXPECT_EQ(QueryOne(first, "PRAGMA user_version"), std::to_string(kRecordSchemaVersion));
  RecordTable waiting;
  ASSERT_EQ(ProductionRecord(first).ReadWaiting(waiting), "");
  ASSERT_EQ(waiting.rows.size(), 1u);
  EXPECT_EQ(waiting.Get(0, "uid"), "new");
  RecordTable all;
  ASSERT_EQ(ProductionRecord(first).Read({}, all), "");
  EXPECT_EQ(all.rows.size(), 2u);

  // A file of a newer program is not written to, and says why.
  const auto new_file = dir / "new.sqlite";
  ASSERT_EQ(ProductionRecord(new_file).Add(Row("a", 1, "2026-12-01")), "");
  // The case works only while kRecordSchemaVersion is below 9. Raise this number when the schema
  // gets there, or the file will no longer count as newer.
  Exec(new_file, "PRAGMA user_version = 9");
  const std::string error = ProductionRecord(new_file).Add(Row("b", 2, "2026-12-01"));
  EXPECT_NE(error.find("newer"), std::string::npos) << error;
  // The count stays at 1, so row "b" was refused outright and not written before the version was
  // noticed.
  EXPECT_EQ(QueryOne(new_file, "SELECT count(*) FROM jobs"), "1");

  // Not a database at all: an error, and the file is left alone.
  const auto junk = dir / "junk.sqlite";
  // The temporary stream closes at the end of this statement, so all 4096 bytes are in the file
  // before Add opens it. SQLite reads the header only when first used, so the error may come after
  // a successful open.
  std::ofstream(junk) << std::string(4096, 'x');
  EXPECT_NE(ProductionRecord(junk).Add(Row("a", 1, "2026-12-01")), "");
  EXPECT_EQ(std::filesystem::file_size(junk), 4096u);
}

TEST(RecordTest, Filters) {
  test::TempDir dir;
  ProductionRecord record(dir / kRecordFileName);
  ASSERT_EQ(record.Add(Row("1", 120, "2026-12-01T10:00:00.000Z")), "");
  // Row 2 has identifier 121 and the gaps 1121 and 7. Row 3 has 1121 as its own identifier, so a
  // search for 1121 must find both, one through the list and one through the column.
  ASSERT_EQ(record.Add(Row("2", 121, "2026-12-02T10:00:00.000Z", "1121,7")), "");
  JobRecord other = Row("3", 1121, "2026-12-03T10:00:00.000Z");
  other.outcome = kOutcomeRed;
  other.port = "ttyUSB1";
  other.station = "bench-2";
  ASSERT_EQ(record.Add(other), "");
  ASSERT_EQ(record.Add(Row("4", std::nullopt, "2026-12-03T11:00:00.000Z")), "");
  // Every call starts from an empty filter, so no condition leaks from one check into the next.
  // Failures use EXPECT because ASSERT cannot return from a lambda that yields a value.
  const auto uids = [&](const std::function<void(RecordFilter&)>& set) {
    RecordFilter filter;
    set(filter);
    RecordTable table;
    EXPECT_EQ(record.Read(filter, table), "");
    std::vector<std::string> out;
    for (std::size_t r = 0; r < table.rows.size(); ++r) out.push_back(*table.Get(r, "uid"));
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(uids([](RecordFilter&) {}), (V{"1", "2", "3", "4"}));
  EXPECT_EQ(uids([](RecordFilter& f) { f.device_id = 121; }), (V{"2"}));
  EXPECT_EQ(uids([](RecordFilter& f) { f.device_id = 1121; }), (V{"2", "3"})) << "a gap names the board too";
  // 12 is contained in 120, 121 and 1121, so a plain substring search would wrongly return three
  // rows.
  EXPECT_EQ(uids([](RecordFilter& f) { f.device_id = 12; }), V{}) << "no partial number matches";
  // A bare date means from its midnight on, so row 2, started at 10:00 that day, is included.
  EXPECT_EQ(uids([](RecordFilter& f) { f.since = "2026-12-02"; }), (V{"2", "3", "4"}));
  // Rows 3 and 4 share a day; 10:30 falls between their starts at 10:00 and 11:00, so the time of
  // day must count as well as the date.
  EXPECT_EQ(uids([](RecordFilter& f) { f.since = "2026-12-03T10:30"; }), (V{"4"}));
  EXPECT_EQ(uids([](RecordFilter& f) { f.since = "2026-12-02"; f.until = "2026-12-03T10:30"; }), (V{"2", "3"}));
  EXPECT_EQ(uids([](RecordFilter& f) { f.outcome = kOutcomeRed; }), (V{"3"}));
  EXPECT_EQ(uids([](RecordFilter& f) { f.port = "ttyUSB0"; }), (V{"1", "2", "4"}));
  EXPECT_EQ(uids([](RecordFilter& f) { f.station = "bench-2"; }), (V{"3"}));
  EXPECT_EQ(uids([](RecordFilter& f) { f.outcome = "green' OR 1=1 --"; }), V{}) << "a value is a value, never SQL";

  // A blank before the time becomes a T and a final Z is dropped. Fields need their full digits
  // and must exist in the calendar: 29 February passes for 2028 but not for 2026. An hour without
  // minutes is refused, and refusal is nullopt, not an error text.
  const struct {
    const char* text;
    std::optional<std::string> normal;
  } since[] = {{"2026-12-03", "2026-12-03"},
               {"2026-12-03 10:30", "2026-12-03T10:30"},
               {"2026-12-03T10:30:15", "2026-12-03T10:30:15"},
               {"2026-12-03T10:30:15Z", "2026-12-03T10:30:15"},
               {"2028-02-29", "2028-02-29"},
               {"2026-12-3", std::nullopt},
               {"yesterday", std::nullopt},
               {"", std::nullopt},
               {"2026-13-45", std::nullopt},
               {"2026-02-29", std::nullopt},
               {"2026-12-00", std::nullopt},
               {"2026-12-03T25:00", std::nullopt},
               {"2026-12-03T10:60", std::nullopt},
               {"2026-12-03T10", std::nullopt},
               {"2026-12-03' OR 1=1 --", std::nullopt}};
  for (const auto& c : since) EXPECT_EQ(NormaliseTime(c.text), c.normal) << c.text;
}

// The summary of a day, station and port: the median of an even count is the mean of the middle
// two, the failures are the most frequent first (three at most), stopped or refused jobs are not
// boards, and killed ones are counted apart.
TEST(RecordTest, SummaryPerDayStationAndPort) {
  test::TempDir dir;
  ProductionRecord record(dir / kRecordFileName);
  // The green and red times sorted are 10, 21, 22, 23, 24, 25, 30 and 40, so the median is (23 +
  // 24) / 2 = 23.5. The 99 s of the stopped job and the zeros of the refused and killed ones would
  // shift it if they were counted.
  const struct {
    const char* outcome;
    double seconds;
    const char* status;
  } jobs[] = {{"green", 10, "config setting ok"},
              {"green", 40, "config setting ok"},
              {"red", 30, "update fail"},
              {"red", 21, "fail"},
              {"red", 22, "update fail"},
              {"red", 23, "port gone"},
              {"red", 24, "fail"},
              {"red", 25, "update fail"},
              {"stopped", 99, "stopped"},
              {"refused", 0, "DeviceID 7: refused"},
              {"killed", 0, ""},
              {"killed", 0, ""}};
  int uid = 0;
  for (const auto& j : jobs) {
    JobRecord row = Row(std::to_string(++uid), std::nullopt, "2026-12-01T10:00:00.000Z");
    row.outcome = j.outcome;
    row.duration_s = j.seconds;
    row.status = j.status;
    ASSERT_EQ(record.Add(row), "");
  }
  // Same day and station but another port, so it must form a second group and leave the numbers of
  // the first alone.
  JobRecord other_port = Row("other", std::nullopt, "2026-12-01T11:00:00.000Z");
  other_port.port = "ttyUSB1";
  ASSERT_EQ(record.Add(other_port), "");

  RecordSummary summary(false);
  std::vector<std::string> columns;
  // Scan hands over one row at a time, and the callback passes columns along with it, so columns
  // has to be filled before the first row arrives.
  ASSERT_EQ(record.Scan({}, columns, [&](RecordRow& row) { summary.Add(columns, row); }), "");
  const auto rows = summary.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].day, "2026-12-01");
  EXPECT_EQ(rows[0].port, "ttyUSB0");
  EXPECT_EQ(rows[0].green, 2);
  EXPECT_EQ(rows[0].red, 6);
  EXPECT_EQ(rows[0].check, 2) << "killed in their jobs: boards to check, not red";
  // Two green out of eight finished boards; the two killed jobs do not lower the yield.
  EXPECT_DOUBLE_EQ(*rows[0].yield, 2.0 / 8.0);
  EXPECT_DOUBLE_EQ(*rows[0].median_seconds, 23.5);
  using F = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(rows[0].failures, (F{{"update fail", 3}, {"fail", 2}, {"port gone", 1}}));
  EXPECT_EQ(rows[1].port, "ttyUSB1");
  EXPECT_EQ(rows[1].green, 1);
  EXPECT_TRUE(rows[1].failures.empty());

  // The bench window's "today" counts the same way.
  BoardCounts counts;
  ASSERT_EQ(record.CountBoards("2026-12-01T00:00:00.000Z", counts), "");
  // CountBoards does not split by port, so the green job on ttyUSB1 is added: 2 + 1 = 3.
  EXPECT_EQ(counts.green, 3);
  EXPECT_EQ(counts.red, 6);
  EXPECT_EQ(counts.check, 2);
}

// Jobs of a process that ended in them, with their identifiers sent or acknowledged and no row:
// every reader gets a row for each (also one that moves the rows out, as Read does), a job of a
// process that still runs none, and the filters apply to them as to rows.
TEST(RecordTest, JobsOfAnEndedProcessAreReadAsTheRowsTheyWillGet) {
  test::TempDir dir;
  const ProductionRecord record(dir / kRecordFileName);
  for (const char* job : {"a", "b", "c", "live"}) {
    std::optional<std::uint16_t> id;
    std::optional<HeldIdentifier> held;
    IdentifierTake take;
    take.job_uid = job;
    take.station = "s";
    take.port = std::string("p-") + job;
    ASSERT_EQ(record.TakeFolderIdentifier(take, id, held), "");
    ASSERT_TRUE(id);
    ASSERT_EQ(record.MarkIdentifier(job, *id, kLedgerSending), "");
    if (std::string(job) == "b") {
      ASSERT_EQ(record.MarkIdentifier(job, *id, kIdProgrammed), "");
    }
  }
  // The first three are a process's of this computer that no longer runs.
  const auto owner = ParseOwner(ThisProcess());
  ASSERT_TRUE(owner);
  Exec(dir / kRecordFileName, "UPDATE identifiers SET owner = '" + owner->host + "|" + owner->boot +
                                  "|999999999|1' WHERE job_uid <> 'live'");
  RecordTable rows;
  ASSERT_EQ(record.Read({}, rows), "");
  ASSERT_EQ(rows.rows.size(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(rows.Get(r, "outcome"), std::optional<std::string>(kOutcomeKilled));
    EXPECT_EQ(rows.Get(r, "device_id_state"),
              std::optional<std::string>(rows.Get(r, "uid") == "b" ? kIdProgrammed : kIdGap));
  }
  RecordFilter gaps;
  gaps.gaps = true;
  gaps.port = "p-c";
  ASSERT_EQ(record.Read(gaps, rows), "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "uid"), std::optional<std::string>("c"));
  RecordFilter green;
  green.outcome = kOutcomeGreen;
  ASSERT_EQ(record.Read(green, rows), "");
  EXPECT_TRUE(rows.rows.empty());
}

// A cell a spreadsheet would run as a formula goes out as text, the same way in every export,
// whichever separator the spreadsheet splits at; numbers, negative ones too, and texts that merely
// hold such characters stay as they are.
TEST(RecordTest, CsvCellsThatWouldBeFormulasGoOutAsText) {
  const std::pair<std::string, std::string> cases[] = {
      {"=cmd|' /C calc'!A0", "\"'=cmd|' /C calc'!A0\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+2", "\"'+1+2\""},
      {"-", "\"'-\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tx", "\"'\tx\""},
      {"\rx", "\"'\rx\""},
      {"-1", "-1"},
      {"-17.25", "-17.25"},
      {"+5", "+5"},
      {"a=b", "a=b"},
      {"bench-2", "bench-2"},
      {"x,y", "\"x,y\""},
      // A spreadsheet that splits at a semicolon or a tab: every piece is a cell of its own.
      {"Ana;=2+5", "\"Ana;'=2+5\""},
      {"a;b", "\"a;b\""},
      {"a\t@x", "\"a\t'@x\""},
      {"x,-1;+2", "\"x,-1;+2\""},
      {"a;;-", "\"a;;'-\""},
      {"=1;=2", "\"'=1;'=2\""},
  };
  for (const auto& [value, written] : cases) {
    std::string line;
    AppendCsvLine(line, RecordRow{value});
    EXPECT_EQ(line, written + "\r\n") << value;
    std::string header;
    AppendCsvLine(header, std::vector<std::string>{value});
    EXPECT_EQ(header, line) << "a header cell too: " << value;
  }
}

// What a terminal is given of a text from the record: control characters shown, never sent.
TEST(RecordTest, ControlCharactersAreShownEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"bench-2", "bench-2"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"a\x07" "b", "a\\x07b"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\u009b2J"},
      {"J\xc3\xbcrgen M\xc3\xbcller", "J\xc3\xbcrgen M\xc3\xbcller"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},
      {"two\nlines\tand\rtab", "two lines and tab"},
      {std::string("nul\0x", 5), "nul\\x00x"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(ShownText(text), shown) << text;
}

// Numbers read back as SQLite itself writes them: whole reals keep ".0", fifteen significant
// digits, large integers whole.
TEST(RecordTest, NumbersReadBackAsTheDatabaseWritesThem) {
  test::TempDir dir;
  ProductionRecord record(dir / kRecordFileName);
  // 0.1 + 0.2 is slightly more than 0.3 in binary, and fifteen digits hide the difference. The
  // long value has to be rounded, 1e-7 needs an exponent, and 48.0 and 0.0 test the kept ".0".
  const double seconds[] = {48.0, 17.44, 0.1 + 0.2, 1234567.890123456789, 1e-7, 0.0};
  int uid = 0;
  for (const double s : seconds) {
    JobRecord row = Row(std::to_string(++uid), 65535, "2026-12-01T10:00:00.000Z");
    row.duration_s = s;
    // The largest 32-bit signed value, which must neither wrap nor turn into an exponent form.
    row.attempts = 2147483647;
    ASSERT_EQ(record.Add(row), "");
  }
  RecordTable table;
  ASSERT_EQ(record.Read({}, table), "");
  ASSERT_EQ(table.rows.size(), std::size(seconds));
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const std::string uid_text = *table.Get(r, "uid");
    for (const char* column : {"duration_s", "attempts", "device_id"}) {
      // The expected text is SQLite's own cast of the same cell, not a literal, so the check
      // compares two ways of reading one stored value.
      EXPECT_EQ(table.Get(r, column),
                QueryOne(dir / kRecordFileName, std::string("SELECT CAST(") + column +
                                                    " AS TEXT) FROM jobs WHERE uid = '" +
                                                    uid_text + "'"))
          << column << " of row " << uid_text;
    }
  }
}

TEST(RecordTest, SeveralWritersAtOnceLoseNoRow) {
  test::TempDir dir;
  const auto file = dir / kRecordFileName;
  constexpr int kThreads = 3;
  constexpr int kRowsEach = 20;
  // With 3 threads and 2 processes of 20 rows each, the file must end up with 100 rows.
  constexpr int kProcesses = 2;
  // Other processes and threads of this one, all on the same file.
  // They all start on the new file at the same moment.
  const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // The children are forked before any of the test's threads start, because a child inherits
    // only the calling thread, and a lock held by another would stay locked in it.
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::this_thread::sleep_until(start);
      // The count of refused rows becomes the exit status, which carries only 8 bits, so kRowsEach
      // must stay below 256 or a total failure could wrap to 0. The child leaves by _exit, so it
      // never runs the rest of the test program.
      int failures = 0;
      for (int i = 0; i < kRowsEach; ++i) {
        // A new ProductionRecord for each row makes the writers meet in creating the schema as
        // well as in adding rows.
        failures += ProductionRecord(file)
                        .Add(Row("p" + std::to_string(p) + "-" + std::to_string(i), i, "2026"))
                        .empty()
                        ? 0
                        : 1;
      }
      ::_exit(failures);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  // Each thread writes to its own slot and the vector is sized beforehand, so no lock is needed.
  // The slots are read only after the joins.
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads are already running.
    threads.emplace_back([&, t] {
      std::this_thread::sleep_until(start);
      for (int i = 0; i < kRowsEach; ++i) {
        const auto e = ProductionRecord(file).Add(
            Row("t" + std::to_string(t) + "-" + std::to_string(i), i, "2026"));
        if (!e.empty()) errors[t] = e;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child's row was refused";
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  // The prefixes p and t with the writer's number keep the uids distinct, so a lower count means a
  // lost row and not a clash.
  EXPECT_EQ(QueryOne(file, "SELECT count(DISTINCT uid) FROM jobs"),
            std::to_string((kThreads + kProcesses) * kRowsEach));
  EXPECT_EQ(QueryOne(file, "PRAGMA integrity_check"), "ok");
}

TEST(RecordTest, SearchOrderStartsAtTheRememberedRate) {
  // The list is in ascending order, but the search goes from the highest rate down. A remembered
  // rate moves to the front and is not repeated: 4800 gives 4800, 115200, 9600, 2400. 0 and
  // unknown rates change nothing.
  const std::vector<std::int32_t> list = {2400, 4800, 9600, 115200};
  using V = std::vector<std::int32_t>;
  EXPECT_EQ(SearchOrder(list, 0), (V{115200, 9600, 4800, 2400}));
  EXPECT_EQ(SearchOrder(list, 4800), (V{4800, 115200, 9600, 2400}));
  EXPECT_EQ(SearchOrder(list, 115200), (V{115200, 9600, 4800, 2400}));
  EXPECT_EQ(SearchOrder(list, 1234), (V{115200, 9600, 4800, 2400})) << "not in the list";
}

}  // namespace
}  // namespace quellmark

namespace quellmark {
namespace {

// Under a comma-decimal locale (the window's toolkit sets the user's for the whole process), the
// seconds of a row are written and read back with a point, in the record and for the line.
TEST(RecordTest, NumbersAreTheSameUnderACommaLocale) {
  test::TempDir dir;
  // The locale is made here when the machine has none installed.
  const std::string locales = (dir / "locales").string();
  std::filesystem::create_directories(locales);
  // If the locale cannot be built, nothing stops here; setlocale then fails and the check on comma
  // reports it after the clean-up.
  test::ChildProcess define({"/usr/bin/localedef", "-i", "de_DE", "-f", "UTF-8",
                             locales + "/de_DE.UTF-8"});
  define.ReadAll();
  define.Wait();
  ::setenv("LOCPATH", locales.c_str(), 1);
  // From here until the locale is set back, results are only collected. A failing ASSERT in
  // between would return early and leave the comma locale in place for the tests that follow in
  // this process.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  char probe[16];
  // Shows that the locale really affects number formatting. Without this probe, the test could
  // pass with a locale that writes a point.
  std::snprintf(probe, sizeof probe, "%.1f", 47.9);
  const std::string seen = probe;
  JobRecord row = Row("u1", 7, "2026-12-16T09:14:00.000Z");
  row.duration_s = 47.9;
  const RecordValues values = ValuesOf(row);
  const ProductionRecord record(dir / kRecordFileName);
  const std::string added = record.Add(row);
  RecordTable table;
  const std::string read = record.Read({}, table);
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  ASSERT_TRUE(comma) << "no de_DE locale could be made (localedef, package locales)";
  ASSERT_EQ(seen, "47,9") << "the locale writes a comma";
  // The values stand in the order of kRecordColumns, so the position of the name gives the index.
  // The text for the line has three decimals, "47.900", whereas the same number read from the file
  // below is "47.9".
  EXPECT_EQ(values[std::size_t(std::find_if(std::begin(kRecordColumns), std::end(kRecordColumns),
                                           [](const RecordColumn& c) {
                                             return std::string_view(c.name) == "duration_s";
                                           }) -
                               std::begin(kRecordColumns))],
            "47.900");
  EXPECT_EQ(added, "");
  EXPECT_EQ(read, "");
  EXPECT_EQ(table.Get(0, "duration_s"), "47.9");
}

}  // namespace
}  // namespace quellmark

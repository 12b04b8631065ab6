#include "record/line/LineSchema.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "record/OrderTypes.h"
#include "record/StationName.h"
#include "record/Tables.h"
#include "record/Text.h"

namespace quellmark::line {
namespace {

std::string TypeOf(ColumnType type) {
  switch (type) {
    case ColumnType::kInteger:
      return "BIGINT";
    case ColumnType::kReal:
      return "DOUBLE PRECISION";
    case ColumnType::kText:
      break;
  }
  return "VARCHAR(" + std::to_string(kLineTextColumnChars) + ")";
}

// The statements that bring the line's tables from version `step` to `step` + 1. Step 0 creates
// them (the counter's first row and the version row are added with it).
std::vector<std::string> LineMigration(int step) {
  if (step == 10) {
    // An order counts its places on its own row, so that taking one costs the same at the first
    // place and the millionth. The places' table takes a new name: a bench of an earlier version
    // still connected would take places the counts miss, and finds no table instead (its job is
    // refused; it says the tables are newer once it connects again).
    std::vector<std::string> steps{
        "ALTER TABLE quellmark_places RENAME TO quellmark_order_places",
        "ALTER TABLE quellmark_orders ADD COLUMN green_places BIGINT NOT NULL DEFAULT 0",
        "ALTER TABLE quellmark_orders ADD COLUMN taken_places BIGINT NOT NULL DEFAULT 0",
        "ALTER TABLE quellmark_orders ADD COLUMN given_back_places BIGINT NOT NULL DEFAULT 0",
        "ALTER TABLE quellmark_orders ADD COLUMN last_settled VARCHAR(40)",
        "CREATE INDEX quellmark_order_places_station ON quellmark_order_places (station, state)",
    };
    std::string count = "UPDATE quellmark_orders SET ";
    for (const char* state : {kPlaceGreen, kPlaceTaken, kPlaceGivenBack}) {
      count += std::string(PlaceCountColumn(state)) +
               " = (SELECT COUNT(*) FROM quellmark_order_places p WHERE p.work_order = "
               "quellmark_orders.name AND p.state = " +
               SqlLiteral(state) + "), ";
    }
    count +=
        "last_settled = (SELECT MAX(p.settled) FROM quellmark_order_places p WHERE p.work_order = "
        "quellmark_orders.name)";
    steps.push_back(count);
    return steps;
  }
  if (step == 9) {
    // The way back after the server went back in time: each bench that may hold identifiers the
    // line lost, and whether it has recovered or the shift lead wrote it off.
    return {
        "CREATE TABLE quellmark_recovery (station VARCHAR(255) NOT NULL PRIMARY KEY, state "
        "VARCHAR(16) NOT NULL, changed VARCHAR(40) NOT NULL)",
        "CREATE INDEX quellmark_blocks_station ON quellmark_blocks (station)",
    };
  }
  if (step == 8) {
    // The facts of the server that a restore, a recovery to an earlier point or a failover changes,
    // as they stood when the line last handed out a block (ServerFacts).
    return {"ALTER TABLE quellmark_line ADD COLUMN server VARCHAR(1000)"};
  }
  if (step == 7) {
    // Whether an order's boards get a DeviceId: on a line they do, the orders before too.
    return {"ALTER TABLE quellmark_orders ADD COLUMN device_ids INTEGER NOT NULL DEFAULT 1"};
  }
  if (step == 6) {
    // Work orders: the jobs' order and operator, the orders, and each job's place in its order.
    std::vector<std::string> steps;
    for (std::size_t i = kRecordColumnsBeforeOrders; i < kRecordColumnCount; ++i) {
      steps.push_back(std::string("ALTER TABLE quellmark_jobs ADD COLUMN ") +
                      kRecordColumns[i].name + " " + TypeOf(kRecordColumns[i].type));
    }
    steps.push_back(
        "CREATE TABLE quellmark_orders (name VARCHAR(255) NOT NULL PRIMARY KEY, quantity BIGINT "
        "NOT NULL, image_name VARCHAR(1000) NOT NULL, image_sha256 VARCHAR(64) NOT NULL, "
        "settings VARCHAR(1000) NOT NULL, state VARCHAR(16) NOT NULL, created VARCHAR(40) NOT "
        "NULL, changed VARCHAR(40) NOT NULL)");
    steps.push_back(
        "CREATE TABLE quellmark_places (job_uid VARCHAR(255) NOT NULL PRIMARY KEY, work_order "
        "VARCHAR(255) NOT NULL, station VARCHAR(255) NOT NULL, owner VARCHAR(255) NOT NULL, "
        "state VARCHAR(16) NOT NULL, taken VARCHAR(40) NOT NULL, settled VARCHAR(40))");
    steps.push_back("CREATE INDEX quellmark_places_order ON quellmark_places (work_order, state)");
    steps.push_back("CREATE INDEX quellmark_jobs_work_order ON quellmark_jobs (work_order)");
    return steps;
  }
  if (step == 5) {
    // Who the line is (made once, kept through backups) and whether a bench halted it: the benches
    // remember the identity and what the line gave them, and stop when the server went back.
    return {
        "CREATE TABLE IF NOT EXISTS quellmark_line (identity VARCHAR(64) NOT NULL, created "
        "VARCHAR(40) NOT NULL, halted VARCHAR(1000))",
        "INSERT INTO quellmark_line (identity, created) SELECT '" + RandomHex(4) + "', '" +
            UtcText(std::chrono::system_clock::now()) +
            "' WHERE NOT EXISTS (SELECT 1 FROM quellmark_line)",
    };
  }
  if (step == 4) {
    // The jobs' times as timestamps (UTC, the session's zone): compared and ordered as times.
    return {
        "ALTER TABLE quellmark_jobs ALTER COLUMN started TYPE TIMESTAMP WITH TIME ZONE USING "
        "CAST(started AS TIMESTAMP WITH TIME ZONE)",
        "ALTER TABLE quellmark_jobs ALTER COLUMN ended TYPE TIMESTAMP WITH TIME ZONE USING "
        "CAST(ended AS TIMESTAMP WITH TIME ZONE)",
    };
  }
  if (step == 3) {
    // What each station's ports are doing now, for the line's page.
    return {
        "CREATE TABLE quellmark_stations (station VARCHAR(255) NOT NULL, port VARCHAR(255) NOT "
        "NULL, phase VARCHAR(32) NOT NULL, percent INTEGER, device_id BIGINT, seconds DOUBLE "
        "PRECISION, last_outcome VARCHAR(32) NOT NULL, status VARCHAR(1000) NOT NULL, updated "
        "VARCHAR(40) NOT NULL, PRIMARY KEY (station, port))",
    };
  }
  if (step == 2) {
    // The indexes of the record's readers: by time, outcome, station and port.
    return {
        "CREATE INDEX quellmark_jobs_started ON quellmark_jobs (started)",
        "CREATE INDEX quellmark_jobs_ended ON quellmark_jobs (ended)",
        "CREATE INDEX quellmark_jobs_outcome ON quellmark_jobs (outcome, started)",
        "CREATE INDEX quellmark_jobs_station_port ON quellmark_jobs (station, port, started)",
        "CREATE INDEX quellmark_jobs_with_gaps ON quellmark_jobs (uid) WHERE gaps <> ''",
    };
  }
  if (step == 1) {
    // The columns of the record's later schemas, and who holds each block.
    std::vector<std::string> steps;
    for (std::size_t i = kRecordColumnsOfFirstSchema; i < kRecordColumnsBeforeOrders; ++i) {
      steps.push_back(std::string("ALTER TABLE quellmark_jobs ADD COLUMN ") +
                      kRecordColumns[i].name + " " + TypeOf(kRecordColumns[i].type));
    }
    steps.push_back(
        "ALTER TABLE quellmark_blocks ADD COLUMN holder VARCHAR(64) NOT NULL DEFAULT ''");
    steps.push_back("CREATE INDEX quellmark_blocks_holder ON quellmark_blocks (holder)");
    return steps;
  }
  if (step != 0) return {};
  std::string jobs = "CREATE TABLE quellmark_jobs (";
  for (std::size_t i = 0; i < kRecordColumnsOfFirstSchema; ++i) {
    const auto& c = kRecordColumns[i];
    jobs += c.name;
    jobs += ' ';
    jobs += TypeOf(c.type);
    jobs += std::string_view(c.name) == "uid" ? " NOT NULL PRIMARY KEY, " : ", ";
  }
  jobs.resize(jobs.size() - 2);
  jobs += ")";
  return {
      "CREATE TABLE quellmark_schema (version INTEGER NOT NULL)",
      "CREATE TABLE quellmark_counter (name VARCHAR(32) NOT NULL PRIMARY KEY, "
      "next_id BIGINT NOT NULL)",
      "CREATE TABLE quellmark_blocks (first_id BIGINT NOT NULL, last_id BIGINT NOT NULL, "
      "station VARCHAR(255) NOT NULL, reserved VARCHAR(40) NOT NULL)",
      "CREATE TABLE quellmark_gaps (uid VARCHAR(255) NOT NULL PRIMARY KEY, first_id BIGINT NOT "
      "NULL, last_id BIGINT NOT NULL, station VARCHAR(255) NOT NULL, noted VARCHAR(40) NOT "
      "NULL, reason VARCHAR(1000) NOT NULL)",
      jobs,
      "CREATE INDEX quellmark_jobs_device_id ON quellmark_jobs (device_id)",
  };
}

}  // namespace

const char* PlaceCountColumn(const std::string& state) {
  if (state == kPlaceGreen) return "green_places";
  if (state == kPlaceGivenBack) return "given_back_places";
  return "taken_places";
}

std::string BringUpToDate(Connection& connection, bool update, bool create, int& version) {
  // The schema: its version (0 without tables), then every step from there to this program's.
  version = 0;
  std::string error = connection.Run("SELECT version FROM quellmark_schema", {},
                                     [&](std::vector<std::optional<std::string>>&& row) {
                                       version = row[0] ? std::atoi(row[0]->c_str()) : 0;
                                     });
  if (!error.empty()) version = 0;
  // Who only reads (records --line, line status) changes nothing on the server.
  if (version < kLineSchemaVersion && !update) {
    return version == 0
               ? "line database: no Quellmark line here (quellmark-cli line init makes it)"
               : "line database: its tables are of an older Quellmark (a bench updates them)";
  }
  if (version == 0 && !create) {
    return "line database: no Quellmark line here: a line is made once, by quellmark-cli line "
           "init (a server restored or recreated is brought back by quellmark-cli line recover in "
           "each bench's folder)";
  }
  if (version < kLineSchemaVersion) {
    error = connection.Transaction([&]() -> std::string {
      for (int step = version; step < kLineSchemaVersion; ++step) {
        for (const auto& sql : LineMigration(step)) {
          if (auto e = connection.Run(sql, {}); !e.empty()) return e;
        }
        if (step == 0) {
          if (auto e = connection.Run("INSERT INTO quellmark_schema (version) VALUES (1)", {});
              !e.empty()) {
            return e;
          }
        } else if (auto e = connection.Run(
                       "UPDATE quellmark_schema SET version = " + std::to_string(step + 1), {});
                   !e.empty()) {
          return e;
        }
      }
      return {};
    });
    // Another bench may have done it meanwhile: read the version again.
    int now = -1;
    const std::string again = connection.Run("SELECT version FROM quellmark_schema", {},
                                             [&](std::vector<std::optional<std::string>>&& row) {
                                               now = row[0] ? std::atoi(row[0]->c_str()) : -1;
                                             });
    if (!again.empty() || now < kLineSchemaVersion) {
      return "line database: cannot create or update the tables: " +
             (error.empty() ? again : error);
    }
    version = now;
  }
  if (version > kLineSchemaVersion) {
    return "line database: its tables are of a newer Quellmark (schema " + std::to_string(version) +
           ", this one knows up to " + std::to_string(kLineSchemaVersion) + ")";
  }
  return {};
}

std::string ServerFacts(Connection& c, std::string& facts) {
  facts.clear();
  if (!c.postgres()) return {};
  return c.Run(
      "SELECT 'system ' || CASE WHEN has_function_privilege('pg_control_system()', 'execute') "
      "THEN (SELECT CAST(system_identifier AS TEXT) FROM pg_control_system()) ELSE '-' END || "
      "', timeline ' || CASE WHEN has_function_privilege('pg_current_wal_lsn()', 'execute') AND "
      "has_function_privilege('pg_walfile_name(pg_lsn)', 'execute') THEN "
      "substr(pg_walfile_name(pg_current_wal_lsn()), 1, 8) ELSE '-' END || ', database ' || "
      "(SELECT CAST(oid AS TEXT) FROM pg_database WHERE datname = current_database()) || "
      "', counter table ' || CAST(CAST(CAST('quellmark_counter' AS REGCLASS) AS OID) AS TEXT)",
      {}, [&](Values&& row) { facts = row[0].value_or(""); });
}

}  // namespace quellmark::line

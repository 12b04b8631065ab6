// The line's page on a large record: fills a folder's record, or an empty database of a line,
// with generated rows (a month of a busy line: four stations, four ports each, one board in twenty
// red, a few identifiers passed over), then times each answer of the page and its API as the
// server gives it (without the network), and the whole CSV export.
//
//   quellmark-bench-web [--rows 1000000] [--line "DSN=...;Database=..."]
#include <sqlite3.h>
#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "record/LineDatabase.h"
#include "record/ProductionRecord.h"
#include "record/Station.h"
#include "web/LineView.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The first row, through the program: it makes the schema.
quellmark::JobRecord FirstRow(std::chrono::system_clock::time_point now) {
  quellmark::JobRecord first;
  first.uid = "seed";
  first.started = first.ended = quellmark::UtcText(now - std::chrono::hours(24 * 40));
  first.station = "bench-1";
  first.port = "ttyUSB0";
  first.mode = "update+config";
  first.outcome = quellmark::kOutcomeGreen;
  first.status = "config setting ok";
  first.attempts = 1;
  first.duration_s = 17.4;
  return first;
}

// The generated rows' values past their times, by SQL over the row number i.
std::string Values() {
  return "'bench-' || (i % 4), 'ttyUSB' || (i / 4 % 4), 'update+config', 'ZK900.zkhw', 8192, "
         "'b6bcd2fdb82c4dbc22f65565710c8826fd682d7a24860114a1d7e63f56fb9930', 3, 12, 9600, 1000, "
         "CASE WHEN i % 20 = 0 THEN NULL ELSE i % 65536 END, CASE WHEN i % 20 = 0 THEN NULL ELSE "
         "'programmed' END, CASE WHEN i % 997 = 0 THEN CAST((i + 1) % 65536 AS TEXT) ELSE '' END, "
         "CASE WHEN i % 20 = 0 THEN 'red' ELSE 'green' END, '0', '0', CASE WHEN i % 20 = 0 THEN "
         "'update fail' ELSE 'config setting ok' END, 1, 17.0 + (i % 10) / 10.0";
}

constexpr const char* kColumns =
    "uid, started, ended, station, port, mode, image_name, image_size, image_sha256, hw_version, "
    "sw_version, baudrate, tank_height, device_id, device_id_state, gaps, outcome, "
    "update_results, config_results, status, attempts, duration_s";
constexpr long kSpanSeconds = 30L * 24 * 3600;

// Fills a line's empty database: the schema by the program, the rows by one statement.
std::string FillLine(const std::string& connection, long rows,
                     std::chrono::system_clock::time_point now) {
  quellmark::LineDatabase line(connection);
  if (auto error = line.Connect(); !error.empty()) return error;
  if (auto error = line.AddRow(quellmark::ValuesOf(FirstRow(now))); !error.empty()) {
    return error;
  }
  const std::string n = std::to_string(rows), span = std::to_string(kSpanSeconds);
  const auto moment = [&](const std::string& back) {
    return "now() - make_interval(secs => (" + n + " - i)::float8 * " + span + " / " + n + back +
           ")";
  };
  const std::string fill = std::string("INSERT INTO quellmark_jobs (") + kColumns +
                           ") SELECT 'g' || i, " + moment(" + 17") + ", " + moment("") + ", " +
                           Values() + " FROM generate_series(1, " + n + ") AS i";
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string error;
  auto* conn = reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection.c_str()));
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, conn, SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT))) {
    error = "cannot connect to fill the line";
  } else {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    for (const std::string& sql : {fill, std::string("ANALYZE quellmark_jobs")}) {
      auto* text = reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
      if (error.empty() && !SQL_SUCCEEDED(SQLExecDirect(stmt, text, SQL_NTS))) {
        SQLCHAR state[6] = {}, message[512] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &length);
        error = std::string("cannot fill the line: ") + reinterpret_cast<char*>(message);
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 1000000;
  std::string line_connection;
  CLI::App app{"The line's page on a record of many rows"};
  app.add_option("--rows", rows, "Rows to generate")->check(CLI::Range(1L, 20000000L))
      ->capture_default_str();
  app.add_option("--line", line_connection,
                 "An empty database of a line (an ODBC connection string) to fill instead of a "
                 "folder's record");
  CLI11_PARSE(app, argc, argv);

  const fs::path folder =
      fs::temp_directory_path() / ("quellmark-bench-web-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const quellmark::ProductionRecord record(folder / quellmark::kRecordFileName);
  std::unique_ptr<quellmark::LineDatabase> line;
  const auto now = std::chrono::system_clock::now();
  const auto fill_start = Clock::now();
  if (!line_connection.empty()) {
    if (const auto error = FillLine(line_connection, rows, now); !error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    line = std::make_unique<quellmark::LineDatabase>(line_connection);
  } else {
    if (const auto error = record.Add(FirstRow(now)); !error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open((folder / quellmark::kRecordFileName).string().c_str(), &db) != SQLITE_OK) {
      std::fprintf(stderr, "cannot open the record\n");
      return 1;
    }
    const std::string n = std::to_string(rows), span = std::to_string(kSpanSeconds);
    const auto moment = [&](const std::string& back) {
      return "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || ((" + n + " - i) * " + span + " / " +
             n + back + ") || ' seconds')";
    };
    const std::string fill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                             "WHERE i < " + n + ") INSERT INTO jobs (" + kColumns +
                             ") SELECT 'g' || i, " + moment(" + 17") + ", " + moment("") + ", " +
                             Values() + " FROM n";
    char* message = nullptr;
    if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      std::fprintf(stderr, "cannot fill the record: %s\n", message ? message : "");
      sqlite3_free(message);
      sqlite3_close(db);
      return 1;
    }
    sqlite3_close(db);
  }
  std::printf("%ld rows generated in %.1f s (%s)\n", rows + 1,
              std::chrono::duration<double>(Clock::now() - fill_start).count(),
              line ? "the line's database" : "a folder's record");

  quellmark::web::Source source;
  source.scan = [&](const quellmark::RecordFilter& filter, std::vector<std::string>& columns,
                    const quellmark::RowSink& row) {
    return line ? line->Scan(filter, columns, row) : record.Scan(filter, columns, row);
  };
  source.stations = [&](quellmark::StationStates& states) {
    return line ? line->ReadStations(states) : record.ReadStations(states);
  };
  int failures = 0;
  const auto time = [&](const char* what, const std::string& path,
                        const std::multimap<std::string, std::string>& params) {
    const auto start = Clock::now();
    quellmark::web::Response r =
        quellmark::web::Answer(path, params, source, std::chrono::system_clock::now());
    std::size_t bytes = r.body.size();
    if (r.stream) r.stream([&bytes](const std::string& piece) { bytes += piece.size(); });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    failures += r.status == 200 ? 0 : 1;
    std::printf("%-28s %4d  %9.1f ms  %10zu bytes\n", what, r.status, ms, bytes);
    std::fflush(stdout);
  };
  time("the page", "/", {});
  time("now", "/api/now", {});
  time("the shift", "/api/shift", {});
  time("a board", "/api/board", {{"device_id", "4711"}});
  time("today as CSV", "/api/records.csv",
       {{"since", quellmark::UtcText(std::chrono::system_clock::now() -
                                     std::chrono::hours(24)).substr(0, 10)}});
  time("every row as CSV", "/api/records.csv", {});
  fs::remove_all(folder);
  return failures == 0 ? 0 : 1;
}

// The line's page on a large record: fills a folder's record, or an empty database of a line,
// with generated rows (a month of a busy line: four stations, four ports each, one board in twenty
// red, a few identifiers passed over), then times each answer of the page and its API as the
// server gives it (without the network), and the whole CSV export.
//
//   quellmark-bench-web [--rows 1000000] [--line "DSN=...;Database=..."]
//                       [--viewers 100 [--benches 2] [--rounds 12]]
//
// With --viewers, a load run follows: the real server on a loopback port, and benches
// (quellmark-cli bench, each in a folder of its own on a simulated board paced like a real line;
// on a line they write to it) run their rounds twice: alone, and while that many viewers poll the
// page as a browser does (the tiles every second, the shift every ten). It prints the viewers'
// answers at the 50th and 99th percentile and the benches' job times of both runs.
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

#include "record/ProductionRecord.h"
#include "record/StationName.h"
#include "record/folder/FolderStore.h"
#include "record/line/LineDatabase.h"
#include "web/LineView.h"

#if !defined(_WIN32) && defined(QUELLMARK_HAVE_WEB_SERVER)
#define QUELLMARK_LOAD_RUN 1
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "sim/PtyBoard.h"
#include "web/Server.h"
#endif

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
  line.AllowCreation();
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

#if defined(QUELLMARK_LOAD_RUN)
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at =
      static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

// A bench: a folder of its own with a simulated board that is a new board after every job.
struct LoadBench {
  fs::path folder;
  std::unique_ptr<quellmark::sim::PtyBoard> board;
};

// Runs every bench's `rounds` at once (one process each) and returns the job times they recorded.
std::vector<double> RunBenches(std::vector<LoadBench>& benches, int rounds, const char* run) {
  const std::string since = quellmark::UtcText(std::chrono::system_clock::now());
  std::vector<pid_t> pids;
  for (auto& b : benches) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(b.folder.c_str()) != 0) ::_exit(126);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string rounds_text = std::to_string(rounds);
      ::execl(QUELLMARK_CLI_BINARY, QUELLMARK_CLI_BINARY, "bench", "--only-config", "--rounds",
              rounds_text.c_str(), "--port", b.board->port_name().c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  std::vector<double> seconds;
  for (auto& b : benches) {
    quellmark::RecordFilter filter;
    filter.columns = {"started", "duration_s"};
    std::vector<std::string> columns;
    quellmark::ProductionRecord(b.folder / quellmark::kRecordFileName)
        .Scan(filter, columns, [&](quellmark::RecordRow& row) {
          const auto started = quellmark::ValueAt(row, quellmark::ColumnAt(columns, "started"));
          const auto duration = quellmark::ValueAt(row, quellmark::ColumnAt(columns, "duration_s"));
          // Only this run's rows: the folder's record keeps the earlier run's too.
          if (started && duration && *started >= since) {
            seconds.push_back(std::strtod(duration->c_str(), nullptr));
          }
        });
  }
  std::printf("  %s: %zu jobs\n", run, seconds.size());
  return seconds;
}

int LoadRun(const quellmark::web::Source& source, const fs::path& folder,
            const std::string& line_connection, int viewers, int bench_count, int rounds) {
  std::atomic<bool> stop{false};
  std::ostringstream server_log;
  // On a port the system finds free: one chosen here could be held by another server or by a
  // connection's own end.
  std::promise<int> listening;
  std::future<int> listening_on = listening.get_future();
  quellmark::web::ServeOptions options;
  options.port = 0;
  options.listening = [&listening](int port) { listening.set_value(port); };
  std::thread server([&] {
    const std::string error = quellmark::web::Serve(
        options, source, [&stop] { return stop.load(); }, server_log);
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      listening.set_value(-1);
    }
  });
  const int port = listening_on.get();
  if (port < 0) {
    server.join();
    return 1;
  }

  std::vector<LoadBench> benches(static_cast<std::size_t>(bench_count));
  for (int i = 0; i < bench_count; ++i) {
    auto& b = benches[static_cast<std::size_t>(i)];
    quellmark::sim::SimOptions sim;
    sim.pace = true;
    sim.new_board_after_ping = true;
    sim.firmware_rate = 115200;
    b.board = std::make_unique<quellmark::sim::PtyBoard>(sim);
    if (!b.board->Start()) {
      std::fprintf(stderr, "no pseudo-terminal for a simulated board\n");
      stop = true;
      server.join();
      return 1;
    }
    b.folder = folder / ("bench-" + std::to_string(i));
    fs::create_directories(b.folder);
    std::ofstream(b.folder / "qmComConfig")
        << "[Quellmark]\nbaudrate=115200\nDeviceId=4711\n[Bench]\nstation=load-" << i << "\n"
        << (line_connection.empty() ? "" : "[Line]\ndsn=" + line_connection + "\n");
  }

  std::printf("load: %d benches of %d rounds alone, then with %d viewers polling the page\n",
              bench_count, rounds, viewers);
  std::fflush(stdout);
  // A first round finds each board's rate, as a bench does once per port.
  RunBenches(benches, 1, "warm-up");
  const std::vector<double> alone = RunBenches(benches, rounds, "alone");

  std::mutex mutex;
  // What the viewers met once every one had the page open (after its first ten seconds, which
  // include each viewer's first shift), and the slowest answer before that: the first answers of
  // a server nobody watched wait for a first computation.
  std::vector<double> now_ms, shift_ms;
  double first_ms = 0;
  const auto viewing_start = Clock::now();
  const auto steady = viewing_start + std::chrono::seconds(11);
  std::atomic<int> refused{0};
  std::atomic<bool> viewing{true};
  std::vector<std::thread> viewer_threads;
  for (int v = 0; v < viewers; ++v) {
    viewer_threads.emplace_back([&, v] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      // The viewers opened the page at different moments.
      std::this_thread::sleep_for(std::chrono::milliseconds(v * 1000 / std::max(viewers, 1)));
      for (int tick = 0; viewing; ++tick) {
        const auto next = Clock::now() + std::chrono::seconds(1);
        for (const char* path : {"/api/now", "/api/shift"}) {
          if (path[5] == 's' && tick % 10 != 0) continue;
          const auto start = Clock::now();
          const auto answer = client.Get(path);
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          if (!answer || answer->status != 200) ++refused;
          if (!answer) client.stop();
          std::lock_guard lock(mutex);
          if (start < steady) {
            first_ms = std::max(first_ms, ms);
          } else {
            (path[5] == 'n' ? now_ms : shift_ms).push_back(ms);
          }
        }
        std::this_thread::sleep_until(next);
      }
    });
  }
  const std::vector<double> viewed = RunBenches(benches, rounds, "with viewers");
  viewing = false;
  for (auto& t : viewer_threads) t.join();
  stop = true;
  server.join();

  std::printf("%-34s %8s %8s %8s %8s\n", "", "answers", "p50", "p99", "max");
  std::printf("%-34s %8zu %6.1f ms %6.1f ms %6.1f ms\n", "viewers: /api/now (every second)",
              now_ms.size(), Percentile(now_ms, 50), Percentile(now_ms, 99),
              Percentile(now_ms, 100));
  std::printf("%-34s %8zu %6.1f ms %6.1f ms %6.1f ms\n", "viewers: /api/shift (every 10 s)",
              shift_ms.size(), Percentile(shift_ms, 50), Percentile(shift_ms, 99),
              Percentile(shift_ms, 100));
  std::printf("%-34s %8d\n", "viewers: answers not 200", refused.load());
  std::printf("%-34s %6.1f ms\n", "viewers: slowest in the first 11 s", first_ms);
  std::printf("%-34s %8zu %7.2f s %7.2f s %7.2f s\n", "bench jobs alone", alone.size(),
              Percentile(alone, 50), Percentile(alone, 99), Percentile(alone, 100));
  std::printf("%-34s %8zu %7.2f s %7.2f s %7.2f s\n", "bench jobs with the viewers", viewed.size(),
              Percentile(viewed, 50), Percentile(viewed, 99), Percentile(viewed, 100));
  return refused == 0 ? 0 : 1;
}
#endif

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
  int viewers = 0, benches = 2, rounds = 12;
#if defined(QUELLMARK_LOAD_RUN)
  app.add_option("--viewers", viewers,
                 "Then a load run: this many viewers polling the page while benches run")
      ->check(CLI::Range(0, 1000));
  app.add_option("--benches", benches, "Benches of the load run")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  app.add_option("--rounds", rounds, "Rounds of each bench, alone and with the viewers")
      ->check(CLI::Range(1, 1000))
      ->capture_default_str();
#endif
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

  quellmark::FolderStore folder_store(record);
  quellmark::Store& store = line ? static_cast<quellmark::Store&>(*line) : folder_store;
  quellmark::web::Source source;
  source.scan = [&](const quellmark::RecordFilter& filter, std::vector<std::string>& columns,
                    const quellmark::RowSink& row) { return store.Scan(filter, columns, row); };
  source.stations = [&](quellmark::StationStates& states) { return store.ReadStations(states); };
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
#if defined(QUELLMARK_LOAD_RUN)
  if (viewers > 0) failures += LoadRun(source, folder, line_connection, viewers, benches, rounds);
#else
  (void)benches;
  (void)rounds;
#endif
  fs::remove_all(folder);
  return failures == 0 ? 0 : 1;
}

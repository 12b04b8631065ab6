// What a line of benches costs its PostgreSQL server, per board: B benches (each a
// `quellmark-cli bench` process in a folder of its own) of P paced simulated boards, on one work
// order, round after round; each bench connects through a counting relay to the server or to a
// pooler in front of it. Reported per green board: the statements the server ran for the line's
// database (pg_stat_statements, every statement a client or the pooler sent, BEGIN and COMMIT
// included), the CPU time of the server's processes, the round trips between the benches and the
// server (a request answered), and the connections; and the time of a place's take in an order
// that already holds many places.
//
//   quellmark-bench-server --dsn NAME --database DB --port PORT [--benches 8] [--ports 8]
//                          [--rounds 3] [--blocks 64] [--rate 9600] [--places 0]
//                          [--server-pid PID] [--cli PATH]
//
// --dsn: the ODBC data source of the server or the pooler, --port its port (the relay's upstream
// on 127.0.0.1), --database a database of its own, empty, on the server. Statements are read
// through psql as the same role from the database "postgres", where the test script made the
// extension pg_stat_statements (the server loads it); without it they are not counted.
// --server-pid: the server's postmaster, whose processes' CPU time (those that ended included)
// is counted. --places N: before the benches, N places are put in the order, and 200 takes of
// one more are timed.
#include <CLI/CLI.hpp>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "record/OrderTypes.h"
#include "record/line/LineDatabase.h"
#include "settings/AccessCodes.h"
#include "sim/PtyBoard.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The first column of each row psql prints for `sql` on `database` (as the data source's role,
// its password from PGPASSFILE); `ok` false when psql failed.
std::vector<std::string> Psql(int port, const std::string& database, const std::string& sql,
                              bool* ok = nullptr) {
  const std::string command = "psql -X -q -h 127.0.0.1 -p " + std::to_string(port) +
                              " -U bench -d " + database + " -tA -c \"" + sql + "\" 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (ok) *ok = false;
    return lines;
  }
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  const int status = ::pclose(pipe);
  if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return lines;
}

// A file of /proc, read whole; empty when its process has gone meanwhile.
std::string ReadProc(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// CPU seconds of a process and of its children it has waited for, from /proc.
double ProcessSeconds(pid_t pid, bool with_waited_children) {
  const std::string text = ReadProc("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  // From the state on: utime is the 12th, stime 13th, cutime 14th, cstime 15th (0-based 11..14).
  if (f.size() < 15) return 0;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double ticks = std::stod(f[11]) + std::stod(f[12]);
  if (with_waited_children) ticks += std::stod(f[13]) + std::stod(f[14]);
  return ticks / tick;
}

pid_t ParentOf(const std::string& pid) {
  const std::string text = ReadProc("/proc/" + pid + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// The CPU seconds of a server: its postmaster, the children it waited for, and those that run.
double ServerSeconds(pid_t postmaster) {
  if (postmaster <= 0) return 0;
  double seconds = ProcessSeconds(postmaster, true);
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    if (ParentOf(name) == postmaster) seconds += ProcessSeconds(std::stoi(name), false);
  }
  return seconds;
}

// The CPU time of the server's processes that serve `database` (their command line says
// "postgres: ROLE DATABASE …"), sampled while they run: a backend's time is its last sample, so
// what one spends in its last moment before it ends may be missed.
class BackendSampler {
 public:
  BackendSampler(pid_t postmaster, std::string database)
      : postmaster_(postmaster), marker_(" " + database + " ") {
    if (postmaster_ <= 0) return;
    Sample(true);
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        lock.unlock();
        Sample(false);
        lock.lock();
        changed_.wait_for(lock, std::chrono::milliseconds(250));
      }
    });
  }
  ~BackendSampler() { Stop(); }
  // Ends the sampling; the seconds the backends spent since the start.
  double Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
      Sample(false);
    }
    double seconds = 0;
    for (const auto& [pid, spent] : last_) seconds += spent - first_[pid];
    return seconds;
  }
  // The most of them seen at once: the server's connections for the database.
  int most() {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  void Sample(bool at_start) {
    int seen = 0;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
      if (ParentOf(name) != postmaster_) continue;
      std::string command = ReadProc("/proc/" + name + "/cmdline");
      std::replace(command.begin(), command.end(), '\0', ' ');
      if (command.find(marker_) == std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      const double spent = ProcessSeconds(pid, false);
      ++seen;
      std::lock_guard lock(mutex_);
      if (!first_.count(pid)) first_[pid] = at_start ? spent : 0;
      last_[pid] = spent;
    }
    std::lock_guard lock(mutex_);
    most_ = std::max(most_, seen);
  }

  pid_t postmaster_;
  std::string marker_;
  std::map<pid_t, double> first_, last_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int most_ = 0;
  std::thread thread_;
};

// A TCP relay on 127.0.0.1 in front of `upstream`: each connection is passed on to a connection of
// its own there, and its round trips counted (bytes from the client, then bytes back: one).
class CountingRelay {
 public:
  explicit CountingRelay(int upstream) : upstream_(upstream) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1024);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { Run(); });
  }
  ~CountingRelay() {
    const char stop = 'x';
    [[maybe_unused]] auto n = ::write(wake_[1], &stop, 1);
    thread_.join();
    for (auto& pair : pairs_) {
      ::close(pair.client);
      ::close(pair.server);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  int port() const { return port_; }
  std::uint64_t round_trips() const { return round_trips_.load(); }
  int most_connections() const { return most_.load(); }
  void Reset() { round_trips_ = 0; }

 private:
  struct Pair {
    int client;
    int server;
    bool asked = false;  // the client sent bytes since the last answer
  };

  void Run() {
    std::vector<pollfd> fds;
    for (;;) {
      fds.clear();
      fds.push_back({wake_[0], POLLIN, 0});
      fds.push_back({listener_, POLLIN, 0});
      for (const auto& pair : pairs_) {
        fds.push_back({pair.client, POLLIN, 0});
        fds.push_back({pair.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      if (fds[1].revents & POLLIN) Accept();
      std::vector<std::size_t> closed;
      for (std::size_t i = 0; i < pairs_.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
        Pair& pair = pairs_[i];
        const bool from_client = fds[2 + 2 * i].revents != 0;
        const bool from_server = fds[2 + 2 * i + 1].revents != 0;
        if (from_client && !Pass(pair.client, pair.server)) {
          closed.push_back(i);
          continue;
        }
        if (from_client) pair.asked = true;
        if (from_server) {
          if (!Pass(pair.server, pair.client)) {
            closed.push_back(i);
            continue;
          }
          if (pair.asked) {
            ++round_trips_;
            pair.asked = false;
          }
        }
      }
      for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
        ::close(pairs_[*it].client);
        ::close(pairs_[*it].server);
        pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(*it));
      }
    }
  }

  void Accept() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(upstream_));
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    pairs_.push_back({client, server});
    most_ = std::max(most_.load(), static_cast<int>(pairs_.size()));
  }

  static bool Pass(int from, int to) {
    char buffer[65536];
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = ::write(to, buffer + sent, static_cast<std::size_t>(n - sent));
      if (m <= 0) return false;
      sent += m;
    }
    return true;
  }

  int upstream_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::vector<Pair> pairs_;
  std::atomic<std::uint64_t> round_trips_{0};
  std::atomic<int> most_{0};
  std::thread thread_;
};

std::string Read(const fs::path& file);

// Runs `args` in `dir` with its output in `log`; the child's pid.
pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::FILE* out = std::fopen(log.c_str(), "w");
    if (out) {
      ::dup2(::fileno(out), STDOUT_FILENO);
      ::dup2(::fileno(out), STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The statements the server ran on `database` so far, by pg_stat_statements; -1 without it.
long long Statements(int port, const std::string& database) {
  bool ok = false;
  const auto rows = Psql(port, "postgres",
                         "SELECT COALESCE(sum(calls), 0) FROM pg_stat_statements WHERE dbid = "
                         "(SELECT oid FROM pg_database WHERE datname = '" + database + "')",
                         &ok);
  return ok && rows.size() == 1 ? std::stoll(rows[0]) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dsn;
  std::string database;
  int port = 0;
  int benches = 8;
  int ports = 8;
  int rounds = 3;
  int blocks = 64;
  std::uint32_t rate = 9600;
  long places = 0;
  pid_t server_pid = 0;
  std::string cli = QUELLMARK_CLI_BINARY;
  CLI::App app{"What a line of benches costs its server, per board"};
  app.add_option("--dsn", dsn, "ODBC data source of the server or its pooler")->required();
  app.add_option("--database", database, "An empty database of its own")->required();
  app.add_option("--port", port, "The data source's port on 127.0.0.1")->required();
  app.add_option("--benches", benches, "Benches")->check(CLI::Range(1, 256))->capture_default_str();
  app.add_option("--ports", ports, "Boards per bench")->check(CLI::Range(1, 16))->capture_default_str();
  app.add_option("--rounds", rounds, "Rounds of each bench")->check(CLI::Range(1, 100))
      ->capture_default_str();
  app.add_option("--blocks", blocks, "Image blocks of 128 bytes")->check(CLI::Range(1, 1024))
      ->capture_default_str();
  app.add_option("--rate", rate, "Rate of boot loader and firmware")->capture_default_str();
  app.add_option("--places", places, "Places put in the order first; takes of one more timed")
      ->capture_default_str();
  app.add_option("--server-pid", server_pid, "The server's postmaster, for its CPU time");
  app.add_option("--cli", cli, "quellmark-cli")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  ::signal(SIGPIPE, SIG_IGN);

  const fs::path root = fs::temp_directory_path() / ("quellmark-bench-server-" +
                                                     std::to_string(::getpid()));
  fs::create_directories(root);
  CountingRelay relay(port);
  // The password of the role for the relay's port too (libpq finds it by host and port).
  if (const char* passwords = std::getenv("PGPASSFILE")) {
    std::string all = Read(passwords);
    const std::string key = "127.0.0.1:" + std::to_string(port) + ":";
    std::istringstream lines(all);
    for (std::string entry; std::getline(lines, entry);) {
      if (entry.rfind(key, 0) == 0) {
        all += "\n127.0.0.1:" + std::to_string(relay.port()) + ":" + entry.substr(key.size()) + "\n";
        break;
      }
    }
    const fs::path copy = root / "pgpass";
    WriteFile(copy, all);
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
    ::setenv("PGPASSFILE", copy.c_str(), 1);
  }
  const std::string line = "DSN=" + dsn + ";Database=" + database + ";Port=" +
                           std::to_string(relay.port());
  const std::string order = "WO-BENCH";
  std::string image(static_cast<std::size_t>(blocks) * 128, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);

  std::vector<std::unique_ptr<quellmark::sim::PtyBoard>> boards;
  std::vector<fs::path> folders;
  for (int b = 0; b < benches; ++b) {
    std::string slots;
    for (int p = 0; p < ports; ++p) {
      quellmark::sim::SimOptions options;
      options.pace = true;
      options.start_in_boot_loader = true;
      options.boot_rate = rate;
      options.firmware_rate = rate;
      options.new_board_after_ping = true;
      auto board = std::make_unique<quellmark::sim::PtyBoard>(options);
      if (!board->Start()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
      }
      slots += (slots.empty() ? "" : ",") + board->port_name();
      boards.push_back(std::move(board));
    }
    const fs::path folder = root / ("bench-" + std::to_string(b + 1));
    fs::create_directories(folder);
    WriteFile(folder / "ZK900.zkhw", image);
    WriteFile(folder / "Zkeb.dll", "BBB");
    WriteFile(folder / "qmComConfig",
              "[Quellmark]\r\nDeviceId=1\r\nbaudrate=" + std::to_string(rate) + "\r\nfun_89=" +
                  std::to_string(quellmark::kDeviceIdAccessCode) + "\r\n[Line]\r\ndsn=" + line +
                  "\r\nblock=20\r\n[Bench]\r\nstation=bench-" + std::to_string(b + 1) +
                  "\r\nports=" + slots + "\r\n");
    folders.push_back(folder);
  }
  const auto cli_in = [&](const fs::path& folder, const std::vector<std::string>& args) {
    std::vector<std::string> all{cli};
    all.insert(all.end(), args.begin(), args.end());
    const fs::path log = folder / "cli.log";
    const int code = Wait(Start(all, folder, log));
    if (code != 0) std::fprintf(stderr, "%s", Read(log).c_str());
    return code;
  };
  if (cli_in(folders[0], {"line", "init", "--first", "1000"}) != 0 ||
      cli_in(folders[0], {"order", "new", order, "--quantity", "1000000", "--image",
                          "ZK900.zkhw"}) != 0) {
    return 1;
  }

  int failures = 0;
  if (places > 0) {
    // The order holds `places` settled places (green), as a long order does late in its run.
    bool ok = false;
    Psql(port, database,
         "INSERT INTO quellmark_order_places (job_uid, work_order, station, owner, state, taken, "
         "settled) SELECT 'old-' || n, '" + order + "', 'bench-old', 'old', 'green', "
         "'2026-12-01T08:00:00.000Z', '2026-12-01T08:00:17.000Z' FROM generate_series(1, " +
             std::to_string(places) + ") AS n; UPDATE quellmark_orders SET green_places = " +
             std::to_string(places) + ", last_settled = '2026-12-01T08:00:17.000Z'; ANALYZE",
         &ok);
    if (!ok) {
      // A server reached through a pooler takes one statement at a time the same way: a failure
      // here is the server's.
      std::fprintf(stderr, "the order's places could not be made\n");
      return 1;
    }
    quellmark::LineDatabase db(line, false);
    if (auto error = db.Connect(); !error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::vector<double> takes;
    for (int i = 0; i < 200; ++i) {
      quellmark::HeldPlace place{"take-" + std::to_string(i), order, "bench-take", "take"};
      quellmark::PlaceAnswer answer;
      quellmark::OrderRow row;
      const auto start = Steady::now();
      const std::string error = db.TakePlace(place, answer, row);
      const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
      if (!error.empty() || answer != quellmark::PlaceAnswer::kTaken) {
        std::fprintf(stderr, "take %d: %s\n", i, error.c_str());
        ++failures;
        break;
      }
      takes.push_back(ms);
      db.SettlePlace(place.job_uid, quellmark::kPlaceGivenBack);
    }
    if (!takes.empty()) {
      std::sort(takes.begin(), takes.end());
      std::printf("a place's take in an order of %ld places: median %.2f ms, 95th %.2f ms, most "
                  "%.2f ms (%zu takes, each settled)\n",
                  places, takes[takes.size() / 2], takes[takes.size() * 95 / 100], takes.back(),
                  takes.size());
    }
  }

  const long long statements_before = Statements(port, database);
  const double cpu_before = ServerSeconds(server_pid);
  BackendSampler backends(server_pid, database);
  relay.Reset();
  const auto start = Steady::now();
  std::vector<pid_t> running;
  for (const auto& folder : folders) {
    running.push_back(Start({cli, "bench", "--rounds", std::to_string(rounds), "--order", order,
                             "--operator", "bench"},
                            folder, folder / "bench.log"));
  }
  for (std::size_t b = 0; b < running.size(); ++b) {
    if (const int code = Wait(running[b]); code != 0) {
      std::fprintf(stderr, "bench %zu ended %d:\n%s", b + 1, code,
                   Read(folders[b] / "bench.log").c_str());
      ++failures;
    }
  }
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  const long long statements = Statements(port, database) - statements_before;
  const double cpu = ServerSeconds(server_pid) - cpu_before;
  const double backend_cpu = backends.Stop();
  const auto green_rows = Psql(port, database,
                               "SELECT count(*) FROM quellmark_jobs WHERE outcome = 'green'");
  const long green = green_rows.empty() ? 0 : std::stol(green_rows[0]);
  const long wanted = static_cast<long>(benches) * ports * rounds;
  if (green != wanted) ++failures;
  std::printf("%d benches x %d ports, %d rounds, %d blocks at %u baud: %ld of %ld boards green in "
              "%.1f s; at most %d connections to the line",
              benches, ports, rounds, blocks, rate, green, wanted, seconds,
              relay.most_connections());
  if (server_pid > 0) std::printf(", %d on the server", backends.most());
  std::printf("\n");
  if (green > 0) {
    std::printf("per board: ");
    if (statements >= 0) {
      std::printf("%.1f statements, ", static_cast<double>(statements) / green);
    } else {
      std::printf("statements not counted (no pg_stat_statements), ");
    }
    if (server_pid > 0) {
      std::printf("%.2f ms of CPU in the server's processes for the line's database (%.2f ms with "
                  "all the server's processes over the run), ",
                  1000.0 * backend_cpu / green, 1000.0 * cpu / green);
    }
    std::printf("%.1f round trips\n", static_cast<double>(relay.round_trips()) / green);
  }
  // The statements the benches ran most, for the reader of the figures.
  if (statements > 0) {
    for (const auto& row :
         Psql(port, "postgres",
              "SELECT calls || ' ' || left(regexp_replace(query, '\\s+', ' ', 'g'), 110) FROM "
              "pg_stat_statements WHERE dbid = (SELECT oid FROM pg_database WHERE datname = '" +
                  database + "') ORDER BY calls DESC LIMIT 12")) {
      std::printf("  %s\n", row.c_str());
    }
  }
  boards.clear();
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}

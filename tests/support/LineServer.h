// Servers of a test's own beside the test command's PostgreSQL server (scripts/postgres): its
// tools (pg_dump, psql) on a test's database, its control script (copies, standbys, restores) and
// a server on a port of the test's own.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/Files.h"
#include "support/Line.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark::test {

inline bool ExitedWith(int status, int code) {
  return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Runs a program of the server's tools (pg_dump, psql) on `database`; true when it succeeded.
inline bool ServerTool(const std::string& tool, const std::string& database,
                       std::vector<std::string> extra) {
  std::vector<std::string> args{
      tool, "-X",    "-q", "-h",    "127.0.0.1", "-p", Env("QUELLMARK_TEST_PG_PORT"),
      "-U", "bench", "-d", database};
  if (tool.find("pg_dump") != std::string::npos)
    args = {tool, "-h",    "127.0.0.1", "-p",    Env("QUELLMARK_TEST_PG_PORT"),
            "-U", "bench", "-d",        database};
  args.insert(args.end(), extra.begin(), extra.end());
  ChildProcess p(args, "", true);
  const std::string out = p.ReadAll();
  const int status = p.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << tool << ": " << out;
  return ExitedWith(status, 0);
}

// A free TCP port of 127.0.0.1 for a server the test starts later, below the range the system
// hands out to connections (32768 on), so that none takes it meanwhile.
inline int FreePort() {
  std::mt19937 pick(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = 20000 + static_cast<int>(pick() % 12000);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// Runs the test server's control script (scripts/postgres) with `args`; true when it succeeded.
inline bool ServerControl(std::vector<std::string> args) {
  args.insert(args.begin(), Env("QUELLMARK_TEST_PG_CTL"));
  ChildProcess ctl(args, "", true);
  const std::string out = ctl.ReadAll();
  const int status = ctl.Wait();
  EXPECT_TRUE(ExitedWith(status, 0)) << args[1] << ": " << out;
  return ExitedWith(status, 0);
}

// A server of the test's own on `port` (the test server's role and password), with the test's
// database on it: psql and the test's ports point at it while it lives; `more` are ports its
// copies are started on later. Stopped and removed at the end, the test server's again.
class OwnServer {
 public:
  OwnServer(std::string port, const std::vector<std::string>& more)
      : port_(std::move(port)),
        passwords_(Env("PGPASSFILE")),
        test_port_(Env("QUELLMARK_TEST_PG_PORT")) {
    // Every port takes the test server's password; psql looks at the test's own.
    const std::string text = ReadFile(passwords_);
    const std::string first = text.substr(0, text.find('\n'));
    const std::string at = ":" + test_port_ + ":";
    std::string all = text;
    std::vector<std::string> ports = more;
    ports.push_back(port_);
    for (const auto& p : ports) {
      all += first.substr(0, first.find(at)) + ":" + p + ":" +
             first.substr(first.find(at) + at.size()) + "\n";
    }
    WriteFile(home_ / "pgpass", all);
    std::filesystem::permissions(
        home_ / "pgpass", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  ~OwnServer() {
    ServerControl({"pair-stop", port_});
    ::setenv("PGPASSFILE", passwords_.c_str(), 1);
    ::setenv("QUELLMARK_TEST_PG_PORT", test_port_.c_str(), 1);
  }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // Starts it and makes `database` on it; false when either failed.
  bool Start(const std::string& database) {
    if (!ServerControl({"pair", port_})) return false;
    ::setenv("PGPASSFILE", (home_ / "pgpass").c_str(), 1);
    ::setenv("QUELLMARK_TEST_PG_PORT", port_.c_str(), 1);
    bool made = false;
    Psql("postgres", "CREATE DATABASE " + database, &made);
    return made;
  }

 private:
  std::string port_;
  std::string passwords_;
  std::string test_port_;
  TempDir home_;
};

}  // namespace quellmark::test

// The line's database server of the test command (scripts/postgres): a database of a test's own
// on it, and psql to look into it.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/Process.h"

namespace quellmark::test {

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The first column of each row of `sql` on `database`; `ok` tells whether psql succeeded.
inline std::vector<std::string> Psql(const std::string& database, const std::string& sql,
                                     bool* ok = nullptr) {
  ChildProcess psql({"/usr/bin/psql", "-X", "-q", "-h", "127.0.0.1", "-p",
                     Env("QUELLMARK_TEST_PG_PORT"), "-U", "bench", "-d", database, "-tA", "-c",
                     sql});
  std::vector<std::string> lines;
  for (std::string line; !(line = psql.ReadLine()).empty();) lines.push_back(line);
  const int status = psql.Wait();
  if (ok) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return lines;
}

// A new, empty database on the server and the connection string of the line that uses it;
// empty when the test command started no server.
inline std::string NewLineDatabase(std::string* database_name = nullptr) {
  if (Env("QUELLMARK_TEST_LINE_DSN").empty()) return {};
  std::mt19937_64 rng(std::random_device{}());
  const std::string database = "line_" + std::to_string(rng() % 1000000000);
  bool ok = false;
  Psql("quellmark_line", "CREATE DATABASE " + database, &ok);
  if (!ok) return {};
  if (database_name) *database_name = database;
  return "DSN=" + Env("QUELLMARK_TEST_LINE_DSN") + ";Database=" + database;
}

}  // namespace quellmark::test

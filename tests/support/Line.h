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

// Whether this run of a test reaches the line through the test command's PgBouncer
// (QUELLMARK_TEST_LINE_POOLED=1, set by CTest for the tests named Pooled.*).
inline bool Pooled() { return Env("QUELLMARK_TEST_LINE_POOLED") == "1"; }

// The data source a line's benches connect through: the server itself, or PgBouncer in front of
// it in transaction pooling; empty when the test command started no such thing.
inline std::string LineSource() {
  return Env(Pooled() ? "QUELLMARK_TEST_LINE_POOLED_DSN" : "QUELLMARK_TEST_LINE_DSN");
}

// A new, empty database on the server (made on the server itself) and the connection string of
// the line that uses it, through LineSource; empty when the test command started no server.
inline std::string NewLineDatabase(std::string* database_name = nullptr) {
  if (LineSource().empty()) return {};
  std::mt19937_64 rng(std::random_device{}());
  const std::string database = "line_" + std::to_string(rng() % 1000000000);
  bool ok = false;
  Psql("quellmark_line", "CREATE DATABASE " + database, &ok);
  if (!ok) return {};
  if (database_name) *database_name = database;
  return "DSN=" + LineSource() + ";Database=" + database;
}

// The orders of the line on `database` whose counts on their own rows differ from their places
// counted one by one, each as "WO-1: 3/1/0 on its row, 4/0/0 placed" (green/taken/given back);
// none when every count is right.
inline std::vector<std::string> OrdersMiscounted(const std::string& database) {
  const std::string placed =
      "(SELECT count(*) FILTER (WHERE p.state = 'green') || '/' || count(*) FILTER (WHERE "
      "p.state = 'taken') || '/' || count(*) FILTER (WHERE p.state = 'given back') FROM "
      "quellmark_order_places p WHERE p.work_order = o.name)";
  return Psql(database, "SELECT o.name || ': ' || o.green_places || '/' || o.taken_places || '/' "
                        "|| o.given_back_places || ' on its row, ' || " + placed +
                            " || ' placed' FROM quellmark_orders o WHERE o.green_places || '/' "
                            "|| o.taken_places || '/' || o.given_back_places <> " + placed);
}

}  // namespace quellmark::test

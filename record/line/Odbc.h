// The line's ODBC session: one connection through the driver manager's wide functions (UTF-16
// both ways), statements with typed parameters and rows read back as text, transactions, and the
// driver's diagnostics. It knows no table: the line's schema is record/line/LineSchema, its
// operations are LineDatabase's rooms. Beside it: OdbcText (UTF-8 and UTF-16, timestamps) and
// StallWatch (a call the server leaves unanswered is cut). Internal to record/.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/JobRecord.h"

namespace quellmark::line {

class StallWatch;

// Texts are cut to this many characters before they are sent: the width of the line's text
// columns (LineSchema makes them so).
inline constexpr std::size_t kLineTextColumnChars = 1000;

// A statement parameter: its type and value (nothing: NULL).
struct Param {
  ColumnType type;
  std::optional<std::string> value;
};

using Values = std::vector<std::optional<std::string>>;

// An integer column's value as read back; `none` for NULL.
inline std::int64_t IntegerOf(const std::optional<std::string>& value, std::int64_t none) {
  return value ? std::strtoll(value->c_str(), nullptr, 10) : none;
}

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects with `connection` (an ODBC connection string) and sets the session to UTC. With
  // `streams`, results are fetched through a cursor in pieces (in flat memory however many rows;
  // a scan of many rows runs in a transaction, so that its cursor lives on one server connection
  // behind a pooler). Empty on success, else why not.
  //
  // Nothing else is kept in the session between transactions: a pooler in transaction pooling
  // gives each transaction (and each statement outside one) whichever server connection is free.
  // The time zone is a setting poolers carry over for each client.
  // `connect_seconds` (> 0) bounds the connecting itself, when it is to be shorter than every
  // other call's bound (StallSeconds).
  std::string Open(const std::string& connection, bool streams = true, int connect_seconds = 0);

  // Runs one statement with its parameters; `row` is called with the text of each result row's
  // columns (nothing for NULL; timestamps as the rows write times). Empty on success; else the
  // message, and `state` its SQLSTATE. `changed`: how many rows an UPDATE, INSERT or DELETE
  // changed.
  std::string Run(const std::string& sql, const std::vector<Param>& params,
                  const std::function<void(Values&&)>& row = {}, std::string* state = nullptr,
                  std::int64_t* changed = nullptr);
  // Inserts a row whose identity is `uid` into `table`. A row that is there already (sent before,
  // its arrival not noted by the sender) counts as inserted: it is there once, and that is what
  // counts. `state_out`: the insert's SQLSTATE when it failed.
  std::string InsertOnce(const std::string& table, const std::string& insert,
                         const std::vector<Param>& params, const std::string& uid,
                         std::string* state_out);
  // Runs `body` in one transaction: committed when it returns empty. On PostgreSQL the server ends
  // any of its statements that runs (or waits for a lock) longer than 10 s.
  std::string Transaction(const std::function<std::string()>& body);

  // A call into the driver that the server leaves unanswered this long has its connection cut:
  // a network that drops the traffic says nothing, and the call would wait for ever. The server
  // ends a statement of a transaction after 10 s of its own.
  static int StallSeconds();
  // How long a connection made soon after one was cut is given to show that the server answers
  // again: a network that is back lets it in at once.
  static constexpr int kProbeSeconds = 2;

  // Whether a call was cut for the server's silence (StallSeconds).
  bool stalled() const;

  // Whether the server is a PostgreSQL server (the driver's DBMS name).
  bool postgres() const { return postgres_; }

  // The SQLSTATE of the last statement when it failed ("08S01" for a server that fell silent);
  // empty after one that succeeded.
  const std::string& last_state() const { return last_state_; }

 private:
  bool Autocommit(bool on);
  std::string End(bool commit);
  // Calls `call`, a call into the driver that may wait for the server, under the watch.
  template <typename Call>
  SQLRETURN Watched(const Call& call);
  // The error of a call that failed: the driver's words, or that the server fell silent.
  std::string Failure(SQLSMALLINT type, SQLHANDLE handle, std::string* state = nullptr);

  std::unique_ptr<StallWatch> watch_;

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  bool postgres_ = false;
  bool streams_ = true;
  bool in_transaction_ = false;
  std::string last_state_;
};

// SQLSTATE classes of a statement the server refuses whatever the connection: data exceptions
// (22) and integrity constraints (23).
bool RefusedForGood(const std::string& state);
// SQLSTATEs of a statement the server gave up on for want of time: its own statement or lock
// time-out (57014, 55P03), a deadlock or a serialization failure (40), or the driver's own
// time-out (HYT00, HYT01).
bool OutOfTime(const std::string& state);
// SQLSTATEs of a connection that broke or a server that shut down (08, 57P).
bool ConnectionLost(const std::string& state);

}  // namespace quellmark::line

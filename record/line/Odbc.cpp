// The line's ODBC session: connecting, statements with typed parameters and their rows,
// transactions, and what the driver's diagnostics mean.
#include "record/line/Odbc.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "record/Numbers.h"
#include "record/line/OdbcText.h"
#include "record/line/StallWatch.h"

namespace quellmark::line {
namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 5;
// The server's own bound on each statement of a transaction (where a statement may wait for
// another bench's lock).
constexpr int kStatementTimeoutMs = 10000;

bool Ok(SQLRETURN rc) {
  return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The first diagnostic record of a handle: its state and message.
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle, std::string* state = nullptr) {
  SQLWCHAR sqlstate[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  if (!Ok(SQLGetDiagRecW(type, handle, 1, sqlstate, &native, message,
                         static_cast<SQLSMALLINT>(std::size(message)), &length))) {
    return "no diagnostic";
  }
  if (state) *state = Narrow(sqlstate, 5);
  std::string text = Narrow(
      message, std::min<std::size_t>(static_cast<std::size_t>(length), std::size(message) - 1));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

int Connection::StallSeconds() {
#if defined(QUELLMARK_CRASH_POINTS)
  // The test build lets a test wait less for a network that drops the traffic.
  if (const char* seconds = std::getenv("QUELLMARK_TEST_LINE_STALL_SECONDS")) {
    return std::max(1, std::atoi(seconds));
  }
#endif
  return 30;
}

bool Connection::stalled() const { return watch_ && watch_->stalled(); }

template <typename Call>
SQLRETURN Connection::Watched(const Call& call) {
  if (!watch_) return call();
  watch_->Arm();
  const SQLRETURN rc = call();
  watch_->Disarm();
  return rc;
}

std::string Connection::Failure(SQLSMALLINT type, SQLHANDLE handle, std::string* state) {
  std::string error = Diagnostic(type, handle, &last_state_);
  if (watch_ && watch_->stalled()) {
    // The driver's words ("server closed the connection") would hide what happened.
    error = "the server did not answer for " + std::to_string(watch_->seconds()) +
            " s: the connection was given up (" + error + ")";
    last_state_ = "08S01";
  }
  // A connection the server dropped (shut down, restarted) says so whatever state the driver
  // gives its last call: a communication link failure.
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (connected_ && Ok(SQLGetConnectAttrW(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
      dead == SQL_CD_TRUE) {
    last_state_ = "08S01";
  }
  if (state) *state = last_state_;
  return error;
}

bool RefusedForGood(const std::string& state) {
  return state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0;
}

bool OutOfTime(const std::string& state) {
  return state == "57014" || state == "55P03" || state.rfind("40", 0) == 0 || state == "HYT00" ||
         state == "HYT01";
}

bool ConnectionLost(const std::string& state) {
  return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0;
}

Connection::Connection() = default;

Connection::~Connection() {
  watch_.reset();
  if (connected_) SQLDisconnect(dbc_);
  if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
}

std::string Connection::Open(const std::string& connection, bool streams, int connect_seconds) {
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_)) ||
      !Ok(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                        0)) ||
      !Ok(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
    return "line database: no ODBC driver manager";
  }
  SQLSetConnectAttrW(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), SQL_IS_UINTEGER);
  // With `streams`, results are fetched in pieces through a cursor, whatever the user's data
  // source says: an export of a million rows then streams in flat memory (this driver keeps a
  // whole result by default); else each comes whole, without the cursor's statements. Keywords
  // it does not know, another driver ignores.
  std::string keys = connection;
  if (!keys.empty() && keys.back() != ';') keys += ';';
  streams_ = streams;
  keys += streams ? "UseDeclareFetch=1;Fetch=1000;" : "UseDeclareFetch=0;";
  // An error rolls the whole transaction back, as every transaction here ends on one anyway; the
  // driver's default wraps each statement of a transaction in a savepoint of its own.
  keys += "Protocol=7.4-1;";
  WideText text = Wide(keys);
  SQLWCHAR out[1024];
  SQLSMALLINT out_length = 0;
  // Connecting is watched as every call is: a pooler that lets the connection in and then holds
  // its first statements while its own server is away answers nothing for as long as it queues
  // them. The connection's sockets are those that appear while it connects.
  const std::set<int> before = StallWatch::OpenSockets();
  const auto since = [before] {
    std::vector<int> sockets;
    for (const int fd : StallWatch::OpenSockets()) {
      if (!before.count(fd)) sockets.push_back(fd);
    }
    return sockets;
  };
  watch_ = std::make_unique<StallWatch>(since,
                                        connect_seconds > 0 ? connect_seconds : StallSeconds());
  const SQLRETURN rc = Watched([&] {
    return SQLDriverConnectW(dbc_, nullptr, text.data(), SQL_NTS, out,
                             static_cast<SQLSMALLINT>(std::size(out)), &out_length,
                             SQL_DRIVER_NOPROMPT);
  });
  if (!Ok(rc)) return "line database: cannot connect: " + Failure(SQL_HANDLE_DBC, dbc_);
  connected_ = true;
  watch_->Keep(since());
  watch_->Bound(StallSeconds());
  SQLWCHAR dbms[64] = {};
  SQLSMALLINT dbms_length = 0;
  if (Ok(SQLGetInfoW(dbc_, SQL_DBMS_NAME, dbms, sizeof dbms, &dbms_length))) {
    postgres_ = Narrow(dbms, static_cast<std::size_t>(dbms_length) / sizeof(SQLWCHAR)) ==
                "PostgreSQL";
  }
  // Times are UTC here, whatever the server's own zone: what is written and read back.
  if (auto e = Run("SET TIME ZONE 'UTC'", {}); !e.empty()) {
    return "line database: cannot set the session's time zone: " + e;
  }
  return {};
}

std::string Connection::Run(const std::string& sql, const std::vector<Param>& params,
                            const std::function<void(Values&&)>& row, std::string* state,
                            std::int64_t* changed) {
  last_state_.clear();
  // A cursor outside a transaction would be one the driver holds past its statement's end, which
  // a pooler leaves on one server connection while the next fetch or its close goes to another.
  if (streams_ && row && !in_transaction_) {
    return Transaction([&] { return Run(sql, params, row, state, changed); });
  }
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt)))
    return Diagnostic(SQL_HANDLE_DBC, dbc_, state);
  struct Free {
    Connection& c;
    SQLHSTMT s;
    // Freeing a statement whose cursor is open closes it on the server.
    ~Free() {
      c.Watched([this] { return SQLFreeHandle(SQL_HANDLE_STMT, s); });
    }
  } free_stmt{*this, stmt};
  // No query time-out of the driver's: it would set the session's statement_timeout, which a
  // pooler hands on to whichever client takes the server connection next (Transaction bounds
  // its statements on the server; the watch bounds every call).
  WideText text = Wide(sql);
  // The values stay where they are until the statement has run.
  std::vector<WideText> texts(params.size());
  std::vector<SQLBIGINT> integers(params.size());
  std::vector<double> reals(params.size());
  std::vector<SQLLEN> indicators(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& p = params[i];
    const auto n = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc;
    if (p.type == ColumnType::kInteger) {
      if (p.value) integers[i] = std::strtoll(p.value->c_str(), nullptr, 10);
      indicators[i] = p.value ? 0 : SQL_NULL_DATA;
      rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &integers[i],
                            0, &indicators[i]);
    } else if (p.type == ColumnType::kReal) {
      if (p.value) reals[i] = ParseReal(*p.value);
      indicators[i] = p.value ? 0 : SQL_NULL_DATA;
      rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &reals[i], 0,
                            &indicators[i]);
    } else {
      texts[i] = Wide(p.value.value_or(""));
      // The text columns hold so many characters: what is longer is cut, never refused.
      if (texts[i].size() > kLineTextColumnChars + 1) {
        std::size_t cut = kLineTextColumnChars;
        if (texts[i][cut - 1] >= 0xD800 && texts[i][cut - 1] < 0xDC00) --cut;
        texts[i].resize(cut);
        texts[i].push_back(0);
      }
      const auto chars = texts[i].size() - 1;
      indicators[i] = p.value ? static_cast<SQLLEN>(chars * sizeof(SQLWCHAR)) : SQL_NULL_DATA;
      rc = SQLBindParameter(
          stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(chars, 1), 0,
          texts[i].data(), static_cast<SQLLEN>(texts[i].size() * sizeof(SQLWCHAR)), &indicators[i]);
    }
    if (!Ok(rc)) return Diagnostic(SQL_HANDLE_STMT, stmt, state);
  }
  // Executed at once, not prepared first: the driver then names no plan on the server, which a
  // pooler in transaction pooling would leave on one server connection while the next statement
  // runs on another (and it saves the round trips of preparing, describing and freeing a plan).
  const SQLRETURN executed =
      Watched([&] { return SQLExecDirectW(stmt, text.data(), SQL_NTS); });
  if (!Ok(executed) && executed != SQL_NO_DATA) return Failure(SQL_HANDLE_STMT, stmt, state);
  if (changed) {
    SQLLEN count = 0;
    *changed = executed == SQL_NO_DATA || !Ok(SQLRowCount(stmt, &count)) ? 0 : count;
  }
  if (!row) return {};
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  // Timestamps are read as such and written as the rows write times everywhere.
  std::vector<bool> times(static_cast<std::size_t>(columns) + 1);
  for (SQLSMALLINT c = 1; c <= columns; ++c) {
    SQLWCHAR name[256] = {};
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeColW(stmt, static_cast<SQLUSMALLINT>(c), name, 255, &length, &type, &size, &digits,
                    &nullable);
    times[static_cast<std::size_t>(c)] = type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP;
  }
  SQLRETURN fetched;
  // One buffer for every value of every row: a day of rows is tens of thousands of values.
  std::vector<SQLWCHAR> buffer(256);
  while (Ok(fetched = Watched([stmt] { return SQLFetch(stmt); }))) {
    Values values;
    values.reserve(static_cast<std::size_t>(columns));
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      if (times[static_cast<std::size_t>(c)]) {
        SQL_TIMESTAMP_STRUCT t{};
        SQLLEN got = 0;
        const SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_TYPE_TIMESTAMP,
                                        &t, sizeof t, &got);
        if (!Ok(rc)) return Diagnostic(SQL_HANDLE_STMT, stmt, state);
        values.push_back(got == SQL_NULL_DATA ? std::nullopt : std::optional(TimeText(t)));
        continue;
      }
      std::string value;
      bool null = false;
      for (;;) {
        SQLLEN got = 0;
        const SQLRETURN rc =
            SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_WCHAR, buffer.data(),
                       static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &got);
        if (rc == SQL_NO_DATA) break;
        if (!Ok(rc)) return Diagnostic(SQL_HANDLE_STMT, stmt, state);
        if (got == SQL_NULL_DATA) {
          null = true;
          break;
        }
        const std::size_t room = buffer.size() - 1;
        const std::size_t chars =
            got == SQL_NO_TOTAL || static_cast<std::size_t>(got) / sizeof(SQLWCHAR) > room
                ? room
                : static_cast<std::size_t>(got) / sizeof(SQLWCHAR);
        value += Narrow(buffer.data(), chars);
        if (rc == SQL_SUCCESS) break;  // SQL_SUCCESS_WITH_INFO: more of it follows
      }
      values.push_back(null ? std::nullopt : std::optional(value));
    }
    row(std::move(values));
  }
  if (fetched != SQL_NO_DATA) return Failure(SQL_HANDLE_STMT, stmt, state);
  return {};
}

std::string Connection::InsertOnce(const std::string& table, const std::string& insert,
                                   const std::vector<Param>& params, const std::string& uid,
                                   std::string* state_out) {
  std::string state;
  const std::string error = Run(insert, params, {}, &state);
  *state_out = state;
  if (error.empty() || state.rfind("23", 0) != 0) return error;
  bool there = false;
  const std::string checked = Run("SELECT 1 FROM " + table + " WHERE uid = ?",
                                  {{ColumnType::kText, uid}}, [&](Values&&) { there = true; });
  return checked.empty() && there ? std::string() : error;
}

bool Connection::Autocommit(bool on) {
  return Ok(Watched([&] {
    return SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                  on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                              SQL_IS_UINTEGER);
  }));
}

std::string Connection::End(bool commit) {
  const SQLRETURN rc =
      Watched([&] { return SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK); });
  std::string error = Ok(rc) ? "" : Failure(SQL_HANDLE_DBC, dbc_);
  Autocommit(true);
  return error;
}

std::string Connection::Transaction(const std::function<std::string()>& body) {
  if (!Autocommit(false)) return Failure(SQL_HANDLE_DBC, dbc_);
  in_transaction_ = true;
  // The server ends a statement of the transaction that waits longer (another bench's lock on an
  // order or the counter): a setting of this transaction alone, which no pooler carries over.
  std::string error =
      postgres_ ? Run("SET LOCAL statement_timeout = " + std::to_string(kStatementTimeoutMs), {})
                : std::string();
  if (error.empty()) error = body();
  const std::string ended = End(error.empty());
  in_transaction_ = false;
  return error.empty() ? ended : error;
}

}  // namespace quellmark::line

#include "record/line/Odbc.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#if defined(__linux__)
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "record/Numbers.h"

namespace quellmark::line {
namespace {

constexpr SQLULEN kLoginTimeoutSeconds = 5;
// The server's own bound on each statement of a transaction (where a statement may wait for
// another bench's lock).
constexpr int kStatementTimeoutMs = 10000;

using WideText = std::vector<SQLWCHAR>;

// UTF-8 to the driver manager's UTF-16, with a terminating zero.
WideText Wide(const std::string& text) {
  WideText out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0xFFFD;
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < text.size()) {
      cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu), n = 2;
    } else if ((c >> 4) == 14 && i + 2 < text.size()) {
      cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu),
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < text.size()) {
      cp = (c & 0x07u) << 18 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12 |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(text[i + 3]) & 0x3Fu),
      n = 4;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<SQLWCHAR>(cp));
    }
  }
  out.push_back(0);
  return out;
}

// A UTC timestamp as the rows write times: "2026-12-16T07:05:09.042Z".
std::string TimeText(const SQL_TIMESTAMP_STRUCT& t) {
  std::string text = "0000-00-00T00:00:00.000Z";  // a day's rows are tens of thousands of these
  const auto put = [&text](std::size_t at, unsigned value, int digits) {
    for (int d = digits - 1; d >= 0; --d, value /= 10)
      text[at + static_cast<std::size_t>(d)] = static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(t.year) % 10000, 4);
  put(5, t.month, 2);
  put(8, t.day, 2);
  put(11, t.hour, 2);
  put(14, t.minute, 2);
  put(17, t.second, 2);
  put(20, static_cast<unsigned>(t.fraction / 1000000) % 1000, 3);
  return text;
}

// UTF-16 from the driver manager to UTF-8.
std::string Narrow(const SQLWCHAR* text, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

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

// The watch over a connection's calls into the driver. On Linux it knows the sockets the driver
// opened for the connection (those that appeared while it connected) and shuts them when a call
// has waited StallSeconds for the server: the call then fails, the line counts as unreachable and
// is connected to anew. Elsewhere it only notes the calls.
struct Connection::Watch {
  Watch() : thread([this] { Run(); }) {}
  ~Watch() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    thread.join();
  }
  void Arm() {
    std::lock_guard lock(mutex);
    busy = true;
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(StallSeconds());
    changed.notify_all();
  }
  void Disarm() {
    std::lock_guard lock(mutex);
    busy = false;
  }
  void Run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (!busy) {
        changed.wait(lock);
        continue;
      }
      const auto until = deadline;
      if (changed.wait_until(lock, until) == std::cv_status::timeout && busy && deadline == until) {
#if defined(__linux__)
        for (const int fd : sockets) ::shutdown(fd, SHUT_RDWR);
#endif
        stalled = true;
        busy = false;
      }
    }
  }

  std::vector<int> sockets;
  std::mutex mutex;
  std::condition_variable changed;
  bool busy = false;
  bool stopping = false;
  bool stalled = false;
  std::chrono::steady_clock::time_point deadline{};
  std::thread thread;  // last: it starts once everything above is made
};

namespace {

#if defined(__linux__)
// The sockets this process has open, by what /proc says each descriptor is (without touching
// the descriptors themselves, which other threads own).
std::set<int> OpenSockets() {
  std::set<int> found;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[64] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length > 7 && std::string(target, 7) == "socket:") found.insert(std::atoi(entry->d_name));
    }
    ::closedir(dir);
  }
  return found;
}
#endif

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
  if (watch_) {
    std::lock_guard lock(watch_->mutex);
    if (watch_->stalled) {
      // The driver's words ("server closed the connection") would hide what happened.
      error = "the server did not answer for " + std::to_string(StallSeconds()) +
              " s: the connection was given up (" + error + ")";
      last_state_ = "08S01";
    }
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

std::string Connection::Open(const std::string& connection, bool streams) {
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
#if defined(__linux__)
  const std::set<int> before = OpenSockets();
#endif
  const SQLRETURN rc =
      SQLDriverConnectW(dbc_, nullptr, text.data(), SQL_NTS, out,
                        static_cast<SQLSMALLINT>(std::size(out)), &out_length, SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) return "line database: cannot connect: " + Diagnostic(SQL_HANDLE_DBC, dbc_);
  connected_ = true;
  SQLWCHAR dbms[64] = {};
  SQLSMALLINT dbms_length = 0;
  if (Ok(SQLGetInfoW(dbc_, SQL_DBMS_NAME, dbms, sizeof dbms, &dbms_length))) {
    postgres_ = Narrow(dbms, static_cast<std::size_t>(dbms_length) / sizeof(SQLWCHAR)) ==
                "PostgreSQL";
  }
  watch_ = std::make_unique<Watch>();
#if defined(__linux__)
  // The connection's socket: the one that appeared while it connected (another connection made
  // at the same moment by another thread may be taken along; it would be cut with this one, and
  // connected to anew).
  for (const int fd : OpenSockets()) {
    if (!before.count(fd)) watch_->sockets.push_back(fd);
  }
#endif
  // Times are UTC here, whatever the server's own zone: what is written and read back.
  if (auto e = Run("SET TIME ZONE 'UTC'", {}); !e.empty()) {
    return "line database: cannot set the session's time zone: " + e;
  }
  return {};
}

std::string Connection::Run(const std::string& sql, const std::vector<Param>& params,
                            const std::function<void(Values&&)>& row, std::string* state,
                            std::int64_t* changed) {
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

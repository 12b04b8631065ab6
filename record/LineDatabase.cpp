/*
 * Talks to the line's shared database over ODBC: hands out identifier blocks, takes in job rows,
 * gaps and station states, and reads records, states and the counter back. A public operation
 * takes mutex_, lets ConnectLocked open the connection and check the tables' version, then runs
 * its SQL through Handles::Run, inside Transaction where several statements belong together.
 * Errors come back as text, empty meaning success. After a failed statement the connection is
 * dropped as a rule, so the next call starts with a fresh one instead of one in an unknown state.
 */
#include "record/LineDatabase.h"

#include "record/Numbers.h"
#include "record/Station.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

namespace quellmark {
namespace {

// Limit the wait on a server that does not answer, for connecting and for each single statement;
// mutex_ is held during that wait.
constexpr SQLULEN kLoginTimeoutSeconds = 5;
constexpr SQLULEN kQueryTimeoutSeconds = 10;

using WideText = std::vector<SQLWCHAR>;

// UTF-8 to the driver manager's UTF-16, with a terminating zero.
WideText Wide(const std::string& text) {
  WideText out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The default for a byte that no branch below takes: it is replaced by U+FFFD and one byte is
    // passed over. The length tests keep a sequence cut off at the end of the text from being read
    // past it.
    std::uint32_t cp = 0xFFFD;
    std::size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < text.size()) {
      // For example C3 A9 gives 3 << 6 | 0x29 = 0xE9.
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
    // Beyond 16 bits a character takes two units: U+1F600 leaves 0xF600, whose upper part 0x3D
    // gives D83D and whose lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<SQLWCHAR>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<SQLWCHAR>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<SQLWCHAR>(cp));
    }
  }
  // The zero counts in size(), so Run takes size() - 1 as the number of characters.
  out.push_back(0);
  return out;
}

// A UTC timestamp as the rows write times: "2026-12-16T07:05:09.042Z".
std::string TimeText(const SQL_TIMESTAMP_STRUCT& t) {
  std::string text = "0000-00-00T00:00:00.000Z";  // a day's rows are tens of thousands of these
  // Writes from the last digit back, with leading zeros, over the digits of the template; its
  // punctuation is not touched.
  const auto put = [&text](std::size_t at, unsigned value, int digits) {
    for (int d = digits - 1; d >= 0; --d, value /= 10) text[at + static_cast<std::size_t>(d)] =
        static_cast<char>('0' + value % 10);
  };
  put(0, static_cast<unsigned>(t.year) % 10000, 4);
  put(5, t.month, 2);
  put(8, t.day, 2);
  put(11, t.hour, 2);
  put(14, t.minute, 2);
  put(17, t.second, 2);
  // The fraction is in billionths of a second: 42000000 / 1000000 = 42 is written as "042". Finer
  // digits are cut, not rounded.
  put(20, static_cast<unsigned>(t.fraction / 1000000) % 1000, 3);
  return text;
}

// UTF-16 from the driver manager to UTF-8.
std::string Narrow(const SQLWCHAR* text, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t cp = text[i];
    // The two halves are joined before encoding: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600, which takes four bytes in UTF-8.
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

// SQL_NO_DATA is not among these: it ends a fetch, and Run accepts it separately after an execute.
bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The first diagnostic record of a handle: its state and message.
std::string Diagnostic(SQLSMALLINT type, SQLHANDLE handle, std::string* state = nullptr) {
  SQLWCHAR sqlstate[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR message[1024] = {};
  SQLSMALLINT length = 0;
  // Without a record `state` is left as the caller had it; an empty one then belongs to no
  // SQLSTATE class.
  if (!Ok(SQLGetDiagRecW(type, handle, 1, sqlstate, &native, message,
                         static_cast<SQLSMALLINT>(std::size(message)), &length))) {
    return "no diagnostic";
  }
  if (state) *state = Narrow(sqlstate, 5);
  // The driver reports the full length of the message even when it was cut to fit, so the length
  // is held to what the buffer contains.
  std::string text = Narrow(message, std::min<std::size_t>(static_cast<std::size_t>(length),
                                                           std::size(message) - 1));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A statement parameter: its type and value (nothing: NULL).
struct Param {
  // Needed even without a value, because a NULL is bound with its SQL type too.
  ColumnType type;
  std::optional<std::string> value;
};

// Column types for the CREATE and ALTER statements; text leaves the switch for the last return.
// Run cuts text parameters to kLineTextColumnChars, which must not exceed the width given here.
std::string TypeOf(ColumnType type) {
  switch (type) {
    case ColumnType::kInteger:
      return "BIGINT";
    case ColumnType::kReal:
      return "DOUBLE PRECISION";
    case ColumnType::kText:
      break;
  }
  return "VARCHAR(1000)";
}

// A time column of the line's jobs table as a parameter takes it: ISO 8601 text made a timestamp.
constexpr const char* kTimeParameter = "CAST(? AS TIMESTAMP WITH TIME ZONE)";

// Step 0 makes these two columns text and step 4 turns them into timestamps; AddRow uses this test
// to send their values through kTimeParameter.
bool IsTimeColumn(std::string_view name) { return name == "started" || name == "ended"; }

// The statements that bring the line's tables from version `step` to `step` + 1. Step 0 creates
// them (the counter's first row and the version row are added with it).
std::vector<std::string> LineMigration(int step) {
  // ConnectLocked runs a step's statements in the order given here and then stores the version
  // step + 1. Tables that are past a step never see it again, so an edit to an old step reaches
  // new tables only.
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
  // The last index is partial: it holds just the rows with gaps, so finding them does not mean
  // walking the whole table.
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
    for (std::size_t i = kRecordColumnsOfFirstSchema; i < kRecordColumnCount; ++i) {
      steps.push_back(std::string("ALTER TABLE quellmark_jobs ADD COLUMN ") +
                      kRecordColumns[i].name + " " + TypeOf(kRecordColumns[i].type));
    }
    // Blocks reserved before this step get an empty holder, which a NOT NULL column needs for the
    // rows already there.
    steps.push_back("ALTER TABLE quellmark_blocks ADD COLUMN holder VARCHAR(64) NOT NULL DEFAULT ''");
    steps.push_back("CREATE INDEX quellmark_blocks_holder ON quellmark_blocks (holder)");
    return steps;
  }
  if (step != 0) return {};
  // The job table starts with the columns of the first schema. The primary key on uid is what
  // InsertOnce relies on to notice a row sent twice.
  std::string jobs = "CREATE TABLE quellmark_jobs (";
  for (std::size_t i = 0; i < kRecordColumnsOfFirstSchema; ++i) {
    const auto& c = kRecordColumns[i];
    jobs += c.name;
    jobs += ' ';
    jobs += TypeOf(c.type);
    jobs += std::string_view(c.name) == "uid" ? " NOT NULL PRIMARY KEY, " : ", ";
  }
  // Drops the ", " that the loop left after the last column.
  jobs.resize(jobs.size() - 2);
  jobs += ")";
  // The counter table is created empty here; Seed puts in its device_id row.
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

// One connection's ODBC handles and the statements run on them. It owns the handles and frees them
// when LineDatabase::Disconnect drops it. There is no locking here: the calling methods hold
// mutex_.
struct LineDatabase::Handles {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;

  ~Handles() {
    // Child before parent, as ODBC demands: a connection handle cannot be freed while connected,
    // nor the environment while it still has a connection handle. The tests cover a half-made set
    // left by a failed connect.
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }

  // Runs one statement with its parameters; `row` is called with the text of each result row's
  // columns (nothing for NULL). Empty on success; else the message, and `state` its SQLSTATE.
  std::string Run(const std::string& sql, const std::vector<Param>& params,
                  const std::function<void(std::vector<std::optional<std::string>>&&)>& row = {},
                  std::string* state = nullptr, std::vector<std::string>* names = nullptr) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    // No statement handle exists yet, so the reason is asked of the connection.
    if (!Ok(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return Diagnostic(SQL_HANDLE_DBC, dbc, state);
    // Frees the statement, and with it an open cursor, on whichever return below is taken.
    struct Free {
      SQLHSTMT s;
      ~Free() { SQLFreeHandle(SQL_HANDLE_STMT, s); }
    } free_stmt{stmt};
    SQLSetStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds),
                    0);
    WideText text = Wide(sql);
    if (!Ok(SQLPrepareW(stmt, text.data(), SQL_NTS))) return Diagnostic(SQL_HANDLE_STMT, stmt, state);
    // The values stay where they are until the statement has run.
    std::vector<WideText> texts(params.size());
    // Sized once and never grown: SQLBindParameter keeps only addresses, which SQLExecute reads
    // later, and a reallocation would leave them pointing at freed memory. An indicator carries
    // NULL or a text's length in bytes.
    std::vector<SQLBIGINT> integers(params.size());
    std::vector<double> reals(params.size());
    std::vector<SQLLEN> indicators(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
      const Param& p = params[i];
      // ODBC numbers parameters from 1, the vectors count from 0.
      const auto n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      if (p.type == ColumnType::kInteger) {
        if (p.value) integers[i] = std::strtoll(p.value->c_str(), nullptr, 10);
        // The length of a fixed-size number is not looked at, so 0 only means that it is not NULL.
        indicators[i] = p.value ? 0 : SQL_NULL_DATA;
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                              &integers[i], 0, &indicators[i]);
      } else if (p.type == ColumnType::kReal) {
        if (p.value) reals[i] = ParseReal(*p.value);
        indicators[i] = p.value ? 0 : SQL_NULL_DATA;
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &reals[i],
                              0, &indicators[i]);
      } else {
        // A NULL still gets a buffer with an empty text; the indicator below is what makes it
        // NULL.
        texts[i] = Wide(p.value.value_or(""));
        // The text columns hold so many characters: what is longer is cut, never refused.
        if (texts[i].size() > kLineTextColumnChars + 1) {
          // The limit counts UTF-16 units without the terminator. If the last unit kept is the
          // first half of a pair it goes too, since half a pair is no character: the text then
          // ends one unit short of the limit.
          std::size_t cut = kLineTextColumnChars;
          if (texts[i][cut - 1] >= 0xD800 && texts[i][cut - 1] < 0xDC00) --cut;
          texts[i].resize(cut);
          texts[i].push_back(0);
        }
        // The indicator is in bytes, the column size in characters: "abc" gives 6 and 3. An empty
        // text declares a size of 1, because drivers may reject 0.
        const auto chars = texts[i].size() - 1;
        indicators[i] = p.value ? static_cast<SQLLEN>(chars * sizeof(SQLWCHAR)) : SQL_NULL_DATA;
        rc = SQLBindParameter(stmt, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                              std::max<SQLULEN>(chars, 1), 0, texts[i].data(),
                              static_cast<SQLLEN>(texts[i].size() * sizeof(SQLWCHAR)),
                              &indicators[i]);
      }
      if (!Ok(rc)) return Diagnostic(SQL_HANDLE_STMT, stmt, state);
    }
    const SQLRETURN executed = SQLExecute(stmt);
    // SQL_NO_DATA is how ODBC 3 reports an UPDATE or DELETE that matched no row. That is no error
    // here: PutStation's first DELETE for a port and a lost claim in ClaimBlock both end this way.
    if (!Ok(executed) && executed != SQL_NO_DATA) return Diagnostic(SQL_HANDLE_STMT, stmt, state);
    if (!row) return {};
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    // Timestamps are read as such and written as the rows write times everywhere.
    std::vector<bool> times(static_cast<std::size_t>(columns) + 1);
    // Filled before the first fetch, so a result without rows still names its columns.
    if (names) names->clear();
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      SQLWCHAR name[256] = {};
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeColW(stmt, static_cast<SQLUSMALLINT>(c), name, 255, &length, &type, &size,
                      &digits, &nullable);
      // A driver may report the ODBC 3 code or the older ODBC 2 code for the same type.
      times[static_cast<std::size_t>(c)] = type == SQL_TYPE_TIMESTAMP || type == SQL_TIMESTAMP;
      if (names) {
        names->push_back(Narrow(name, std::min<std::size_t>(static_cast<std::size_t>(length), 255)));
      }
    }
    // Outlives the loop, because its last value tells the end of the rows from a failure.
    SQLRETURN fetched;
    // One buffer for every value of every row: a day of rows is tens of thousands of values.
    std::vector<SQLWCHAR> buffer(256);
    while (Ok(fetched = SQLFetch(stmt))) {
      std::vector<std::optional<std::string>> values;
      values.reserve(static_cast<std::size_t>(columns));
      for (SQLSMALLINT c = 1; c <= columns; ++c) {
        if (times[static_cast<std::size_t>(c)]) {
          SQL_TIMESTAMP_STRUCT t{};
          SQLLEN got = 0;
          const SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_TYPE_TIMESTAMP,
                                          &t, sizeof t, &got);
          if (!Ok(rc)) return Diagnostic(SQL_HANDLE_STMT, stmt, state);
          // A NULL shows only in the indicator; TimeText would print the zeroed struct as a time
          // in year 0000.
          values.push_back(got == SQL_NULL_DATA ? std::nullopt : std::optional(TimeText(t)));
          continue;
        }
        std::string value;
        bool null = false;
        // Each SQLGetData call on the same column continues where the last one stopped. A value of
        // 600 letters arrives as 255, 255 and 90, since one of the buffer's 256 units goes to the
        // terminator.
        for (;;) {
          SQLLEN got = 0;
          const SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_WCHAR,
                                          buffer.data(),
                                          static_cast<SQLLEN>(buffer.size() * sizeof(SQLWCHAR)), &got);
          if (rc == SQL_NO_DATA) break;
          if (!Ok(rc)) return Diagnostic(SQL_HANDLE_STMT, stmt, state);
          if (got == SQL_NULL_DATA) {
            null = true;
            break;
          }
          // `got` is the size in bytes of what was unread before this call, not of what fitted, or
          // SQL_NO_TOTAL when the driver cannot tell. When more is left than fits, the buffer is
          // taken as full.
          const std::size_t room = buffer.size() - 1;
          const std::size_t chars =
              got == SQL_NO_TOTAL || static_cast<std::size_t>(got) / sizeof(SQLWCHAR) > room
                  ? room
                  : static_cast<std::size_t>(got) / sizeof(SQLWCHAR);
          value += Narrow(buffer.data(), chars);
          if (rc == SQL_SUCCESS) break;  // SQL_SUCCESS_WITH_INFO: more of it follows
        }
        // NULL and an empty text stay apart: no value against an empty string.
        values.push_back(null ? std::nullopt : std::optional(value));
      }
      row(std::move(values));
    }
    // Rows handed to the sink before a failure are not taken back, so a caller must go by the
    // returned text and not by the rows it got.
    if (fetched != SQL_NO_DATA) return Diagnostic(SQL_HANDLE_STMT, stmt, state);
    return {};
  }

  // Inserts a row whose identity is `uid` into `table`. A row that is there already (sent before,
  // its arrival not noted by the sender) counts as inserted: it is there once, and that is what
  // counts.
  std::string InsertOnce(const std::string& table, const std::string& insert,
                         const std::vector<Param>& params, const std::string& uid,
                         std::string* state_out) {
    // Called outside a transaction by AddRow and AddGap, and it has to be: on a server such as
    // PostgreSQL a failed INSERT inside one would make the lookup below fail as well.
    std::string state;
    const std::string error = Run(insert, params, {}, &state);
    *state_out = state;
    // Class 23 covers more than duplicates, a NULL in a NOT NULL column for one, so the row is
    // looked up by uid before the error is forgiven. If the lookup fails or finds nothing, the
    // INSERT's own error stands.
    if (error.empty() || state.rfind("23", 0) != 0) return error;
    bool there = false;
    const std::string checked =
        Run("SELECT 1 FROM " + table + " WHERE uid = ?", {{ColumnType::kText, uid}},
            [&](std::vector<std::optional<std::string>>&&) { there = true; });
    return checked.empty() && there ? std::string() : error;
  }

  bool Autocommit(bool on) {
    // The attribute is an integer passed as the pointer argument itself, not through it.
    return Ok(SQLSetConnectAttrW(
        dbc, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
        SQL_IS_UINTEGER));
  }
  std::string End(bool commit) {
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK);
    // Read before Autocommit, since the next ODBC call on the handle clears the diagnostic.
    // Autocommit is asked for after a failed commit as well, or later single statements would sit
    // in an open transaction.
    std::string error = Ok(rc) ? "" : Diagnostic(SQL_HANDLE_DBC, dbc);
    Autocommit(true);
    return error;
  }
  // Runs `body` in one transaction: committed when it returns empty.
  std::string Transaction(const std::function<std::string()>& body) {
    // When autocommit cannot be turned off, `body` does not run at all. After a failing body the
    // rollback's own error is dropped, because the first one names the cause; after a good body a
    // failed commit is the result.
    if (!Autocommit(false)) return Diagnostic(SQL_HANDLE_DBC, dbc);
    std::string error = body();
    const std::string ended = End(error.empty());
    return error.empty() ? ended : error;
  }
};

// Only keeps the connection string; connecting waits for the first call that needs the server.
LineDatabase::LineDatabase(std::string connection) : connection_(std::move(connection)) {}
// Defined here, where Handles is a complete type, as the owning pointer needs for deleting it.
LineDatabase::~LineDatabase() = default;

// Takes no lock, since its callers here hold mutex_ already, and leaves schema_version_ as it was.
void LineDatabase::Disconnect() { h_.reset(); }

// The version found by the last connect that went through to the end; it is kept after a
// disconnect.
int LineDatabase::schema_version() const {
  std::lock_guard lock(mutex_);
  return schema_version_;
}

// The locking entrance to ConnectLocked. Methods that already hold mutex_ call ConnectLocked
// directly, so that the mutex is not taken twice.
std::string LineDatabase::Connect(bool update) {
  std::lock_guard lock(mutex_);
  return ConnectLocked(update);
}

std::string LineDatabase::ConnectLocked(bool update) {
  // An open connection is reused without asking the server, whatever `update` says. If it has
  // died, the next statement fails, its method disconnects, and the call after that connects anew.
  if (h_ && h_->connected) return {};
  h_ = std::make_unique<Handles>();
  // ODBC fixes this order: the version must be set on the environment before a connection handle
  // is made from it.
  if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h_->env)) ||
      !Ok(SQLSetEnvAttr(h_->env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                        0)) ||
      !Ok(SQLAllocHandle(SQL_HANDLE_DBC, h_->env, &h_->dbc))) {
    Disconnect();
    return "line database: no ODBC driver manager";
  }
  // Has to be set before the connect, which is the step it limits.
  SQLSetConnectAttrW(h_->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(kLoginTimeoutSeconds), SQL_IS_UINTEGER);
  WideText connection = Wide(connection_);
  SQLWCHAR out[1024];
  SQLSMALLINT out_length = 0;
  // SQL_DRIVER_NOPROMPT makes an incomplete connection string an error instead of a dialog.
  const SQLRETURN rc = SQLDriverConnectW(h_->dbc, nullptr, connection.data(), SQL_NTS, out,
                                         static_cast<SQLSMALLINT>(std::size(out)), &out_length,
                                         SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) {
    // The message is fetched first, because Disconnect frees the handle that holds it.
    std::string error = "line database: cannot connect: " + Diagnostic(SQL_HANDLE_DBC, h_->dbc);
    Disconnect();
    return error;
  }
  // Set before the first statement, so that Disconnect also closes the session when a step below
  // fails.
  h_->connected = true;
  // Times are UTC here, whatever the server's own zone: what is written and read back.
  if (auto e = h_->Run("SET TIME ZONE 'UTC'", {}); !e.empty()) {
    Disconnect();
    return "line database: cannot set the session's time zone: " + e;
  }

  // The schema: its version (0 without tables), then every step from there to this program's.
  int version = 0;
  std::string error = h_->Run("SELECT version FROM quellmark_schema", {},
                              [&](std::vector<std::optional<std::string>>&& row) {
                                version = row[0] ? std::atoi(row[0]->c_str()) : 0;
                              });
  // Tables that do not exist show up as a failed query, so a failure counts as version 0.
  if (!error.empty()) version = 0;
  // Who only reads (records --line, line status) changes nothing on the server.
  if (version < kLineSchemaVersion && !update) {
    Disconnect();
    return version == 0
               ? "line database: no Quellmark tables yet (a bench creates them when it first runs)"
               : "line database: its tables are of an older Quellmark (a bench updates them)";
  }
  if (version < kLineSchemaVersion) {
    // All steps share one transaction, so a server that can roll back table changes, as PostgreSQL
    // does, is left at the old version when one fails. From version 2 the loop begins with step 2,
    // and each step raises the stored version by one.
    error = h_->Transaction([&]() -> std::string {
      for (int step = version; step < kLineSchemaVersion; ++step) {
        for (const auto& sql : LineMigration(step)) {
          if (auto e = h_->Run(sql, {}); !e.empty()) return e;
        }
        // Step 0 has just created an empty version table, so its row is inserted; later steps find
        // that row and update it.
        if (step == 0) {
          if (auto e = h_->Run("INSERT INTO quellmark_schema (version) VALUES (1)", {});
              !e.empty()) {
            return e;
          }
        } else if (auto e = h_->Run("UPDATE quellmark_schema SET version = " +
                                        std::to_string(step + 1),
                                    {});
                   !e.empty()) {
          return e;
        }
      }
      return {};
    });
    // Another bench may have done it meanwhile: read the version again.
    int now = -1;
    const std::string again = h_->Run("SELECT version FROM quellmark_schema", {},
                                      [&](std::vector<std::optional<std::string>>&& row) {
                                        now = row[0] ? std::atoi(row[0]->c_str()) : -1;
                                      });
    // The stored version decides, not `error`: when two benches start together, the slower one's
    // CREATE fails, yet the tables are there and it may go on. `error` only serves the message.
    if (!again.empty() || now < kLineSchemaVersion) {
      Disconnect();
      return "line database: cannot create or update the tables: " +
             (error.empty() ? again : error);
    }
    version = now;
  }
  if (version > kLineSchemaVersion) {
    Disconnect();
    return "line database: its tables are of a newer Quellmark (schema " + std::to_string(version) +
           ", this one knows up to " + std::to_string(kLineSchemaVersion) + ")";
  }
  schema_version_ = version;
  return {};
}

std::string LineDatabase::ReserveBlock(const std::string& station, int size,
                                       const std::string& holder, std::int64_t& first,
                                       std::int64_t& last) {
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Transaction([&]() -> std::string {
    // The UPDATE comes before the SELECT because it locks the counter's row until the transaction
    // ends: a second station waits here and cannot be given the same numbers.
    if (auto e = h_->Run("UPDATE quellmark_counter SET next_id = next_id + ? WHERE name = "
                         "'device_id'",
                         {{ColumnType::kInteger, std::to_string(size)}});
        !e.empty()) {
      return e;
    }
    std::int64_t next = -1;
    if (auto e = h_->Run("SELECT next_id FROM quellmark_counter WHERE name = 'device_id'", {},
                         [&](std::vector<std::optional<std::string>>&& row) {
                           next = row[0] ? std::strtoll(row[0]->c_str(), nullptr, 10) : -1;
                         });
        !e.empty()) {
      return e;
    }
    // The counter has already moved on, so the block lies just below it: from 120 with a size of
    // 10 it went to 130, and the block is 120 to 129.
    first = next - size;
    last = next - 1;
    // Without a counter row the UPDATE matches nothing, the SELECT gives no row and `next` is
    // still -1.
    if (next < 0 || first < 0) {
      return "the line's counter is not seeded (quellmark-cli line init --first N)";
    }
    // Returning a text rolls the counter back too: at 65530 a block of 10 would end at 65539, is
    // refused, and the counter stays at 65530. `first` and `last` are already set by then and mean
    // nothing after an error.
    if (last > 65535) return "the line's identifiers are used up (the counter is at " +
                             std::to_string(first) + ")";
    // In the same transaction as the counter's move, so that no range leaves the counter without a
    // row that names its holder.
    return h_->Run("INSERT INTO quellmark_blocks (first_id, last_id, station, reserved, holder) "
                   "VALUES (?, ?, ?, ?, ?)",
                   {{ColumnType::kInteger, std::to_string(first)},
                    {ColumnType::kInteger, std::to_string(last)},
                    {ColumnType::kText, station},
                    {ColumnType::kText, UtcText(std::chrono::system_clock::now())},
                    {ColumnType::kText, holder}});
  });
  if (!error.empty()) {
    Disconnect();
    return "line database: no identifiers reserved: " + error;
  }
  return {};
}

namespace {

// SQLSTATE classes of a row the server refuses whatever the connection: data exceptions (22) and
// integrity constraints (23).
bool RefusedForGood(const std::string& state) {
  // A lost connection (class 08) or an empty state gives false: the same row may be taken on a
  // later try.
  return state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0;
}

}  // namespace

std::string LineDatabase::AddRow(const RecordValues& values, bool* refused) {
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  std::string marks;
  std::string state;
  std::vector<Param> params;
  // Placeholders, parameters and the column list from ScanColumns({}) all follow kRecordColumns,
  // so `values` must hold kRecordColumnCount entries in that order, as ValuesOf makes them, with
  // the uid first.
  for (std::size_t i = 0; i < kRecordColumnCount; ++i) {
    marks += i ? ", " : "";
    marks += IsTimeColumn(kRecordColumns[i].name) ? kTimeParameter : "?";
    params.push_back({kRecordColumns[i].type, values[i]});
  }
  const std::string error =
      h_->InsertOnce("quellmark_jobs", "INSERT INTO quellmark_jobs (" + ScanColumns({}) +
                                           ") VALUES (" + marks + ")",
                     params, values[0].value_or(""), &state);
  if (error.empty()) return {};
  // Written only when the INSERT failed. A failed connect returns earlier and leaves it alone, so
  // the caller has to set it beforehand.
  if (refused) *refused = RefusedForGood(state);
  Disconnect();
  return "line database: row not sent: " + error;
}

std::string LineDatabase::AddGap(const LineGap& gap, bool* refused) {
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  std::string state;
  // A gap has its own uid, so one sent twice stays one row. `noted` is a text column here and goes
  // in without the cast that a job's times need.
  const std::string error = h_->InsertOnce(
      "quellmark_gaps",
      "INSERT INTO quellmark_gaps (uid, first_id, last_id, station, noted, reason) VALUES (?, ?, "
      "?, ?, ?, ?)",
      {{ColumnType::kText, gap.uid},
       {ColumnType::kInteger, std::to_string(gap.first)},
       {ColumnType::kInteger, std::to_string(gap.last)},
       {ColumnType::kText, gap.station},
       {ColumnType::kText, gap.noted},
       {ColumnType::kText, gap.reason}},
      gap.uid, &state);
  if (error.empty()) return {};
  if (refused) *refused = RefusedForGood(state);
  Disconnect();
  return "line database: gap not sent: " + error;
}

std::string LineDatabase::Read(const RecordFilter& filter, RecordTable& table) {
  // Takes no lock, because Scan does. The rows are all held in memory, and after an error the
  // table may contain those read before it.
  table = {};
  return Scan(filter, table.columns,
              [&table](RecordRow& row) { table.rows.push_back(std::move(row)); });
}

std::string LineDatabase::Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                               const RowSink& row) {
  columns.clear();
  std::lock_guard lock(mutex_);
  // A reader passes false, so it never creates or changes tables. The lock taken above is held
  // while the sink runs, so a sink must not call back into this object.
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const FilterSql where = FilterClause(filter, "quellmark_jobs", kTimeParameter);
  std::vector<Param> params;
  // The filter's values travel as parameters, in the order of their marks in the conditions. Those
  // are appended to a WHERE that is true for each row, so an empty filter needs no case of its
  // own.
  for (const auto& v : where.values) {
    params.push_back({v.integer ? ColumnType::kInteger : ColumnType::kText, v.text});
  }
  const std::string error =
      h_->Run("SELECT " + ScanColumns(filter) + " FROM quellmark_jobs WHERE 1 = 1" + where.conditions +
                  " ORDER BY ended, uid",
              params, [&row](RecordRow&& values) { row(values); }, nullptr, &columns);
  if (error.empty()) return {};
  Disconnect();
  return "line database: cannot read: " + error;
}

std::string LineDatabase::PutStation(const StationState& state) {
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  // Turns a missing number into NULL, so that ReadStations can tell it from 0.
  auto optional_text = [](const auto& value) {
    return value ? std::optional(std::to_string(*value)) : std::nullopt;
  };
  // Plain SQL for any server: the station's row goes and comes back, in one transaction (only
  // this station writes its rows).
  const std::string error = h_->Transaction([&]() -> std::string {
    // Matches nothing the first time a port reports, which Run accepts. If the INSERT fails, the
    // rollback brings the old row back.
    if (auto e = h_->Run("DELETE FROM quellmark_stations WHERE station = ? AND port = ?",
                         {{ColumnType::kText, state.station}, {ColumnType::kText, state.port}});
        !e.empty()) {
      return e;
    }
    return h_->Run(
        "INSERT INTO quellmark_stations (station, port, phase, percent, device_id, seconds, "
        "last_outcome, status, updated) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {{ColumnType::kText, state.station},
         {ColumnType::kText, state.port},
         {ColumnType::kText, state.phase},
         {ColumnType::kInteger, optional_text(state.percent)},
         {ColumnType::kInteger, optional_text(state.device_id)},
         {ColumnType::kReal, state.seconds ? std::optional(RealText(*state.seconds, 3)) : std::nullopt},
         {ColumnType::kText, state.last_outcome},
         {ColumnType::kText, state.status},
         {ColumnType::kText, state.updated}});
  });
  if (error.empty()) return {};
  Disconnect();
  return "line database: station not written: " + error;
}

std::string LineDatabase::ReadStations(StationStates& states) {
  states.clear();
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error = h_->Run(
      "SELECT station, port, phase, percent, device_id, seconds, last_outcome, status, updated "
      "FROM quellmark_stations ORDER BY station, port",
      {}, [&](std::vector<std::optional<std::string>>&& row) {
        // The positions follow the SELECT list. A NULL in one of the three number columns leaves
        // its field as StationState made it; a text falls back to empty.
        StationState state;
        state.station = row[0].value_or("");
        state.port = row[1].value_or("");
        state.phase = row[2].value_or("");
        if (row[3]) state.percent = std::atoi(row[3]->c_str());
        if (row[4]) state.device_id = std::strtol(row[4]->c_str(), nullptr, 10);
        if (row[5]) state.seconds = ParseReal(*row[5]);
        state.last_outcome = row[6].value_or("");
        state.status = row[7].value_or("");
        state.updated = row[8].value_or("");
        states.push_back(std::move(state));
      });
  if (error.empty()) return {};
  Disconnect();
  return "line database: cannot read: " + error;
}

std::string LineDatabase::NextIdentifier(std::int64_t& next) {
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  // Stays -1 when the counter has no row: the call still succeeds, and -1 then means not seeded.
  // Nothing is reserved, so another station may take the number right after.
  next = -1;
  const std::string error =
      h_->Run("SELECT next_id FROM quellmark_counter WHERE name = 'device_id'", {},
              [&](std::vector<std::optional<std::string>>&& row) {
                next = row[0] ? std::strtoll(row[0]->c_str(), nullptr, 10) : -1;
              });
  if (error.empty()) return {};
  Disconnect();
  return "line database: " + error;
}

}  // namespace quellmark

namespace quellmark {

std::string LineDatabase::Seed(std::int64_t first, bool& seeded) {
  seeded = false;
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  std::string state;
  // A plain INSERT, so an existing counter is never moved: the primary key on name refuses a
  // second row, and the call then succeeds with `seeded` false. `first` is where ReserveBlock's
  // first block will begin.
  const std::string error = h_->Run(
      "INSERT INTO quellmark_counter (name, next_id) VALUES ('device_id', ?)",
      {{ColumnType::kInteger, std::to_string(first)}}, {}, &state);
  if (error.empty()) {
    seeded = true;
    return {};
  }
  if (state.rfind("23", 0) == 0) return {};  // seeded already (by another bench meanwhile)
  Disconnect();
  return "line database: the counter was not seeded: " + error;
}

std::string LineDatabase::ClaimBlock(std::int64_t first, std::int64_t last, const std::string& from,
                                     const std::string& to, bool& claimed) {
  claimed = false;
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Transaction([&]() -> std::string {
    // The holder changes only while it is still `from`. Of two claimants the second finds another
    // holder, and its UPDATE matches nothing.
    if (auto e = h_->Run("UPDATE quellmark_blocks SET holder = ? WHERE first_id = ? AND last_id = "
                         "? AND holder = ?",
                         {{ColumnType::kText, to},
                          {ColumnType::kInteger, std::to_string(first)},
                          {ColumnType::kInteger, std::to_string(last)},
                          {ColumnType::kText, from}});
        !e.empty()) {
      return e;
    }
    // Asks who holds the block now, since an UPDATE without a match is no error. A claim repeated
    // by a holder that already has the block therefore succeeds too.
    return h_->Run("SELECT 1 FROM quellmark_blocks WHERE first_id = ? AND holder = ?",
                   {{ColumnType::kInteger, std::to_string(first)}, {ColumnType::kText, to}},
                   [&](std::vector<std::optional<std::string>>&&) { claimed = true; });
  });
  if (error.empty()) return {};
  // The query may have set it before the commit failed; an uncertain claim counts as none.
  claimed = false;
  Disconnect();
  return "line database: the block was not claimed: " + error;
}

std::string LineDatabase::BlocksOf(const std::string& holder,
                                   std::vector<std::pair<std::int64_t, std::int64_t>>& blocks) {
  blocks.clear();
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error =
      h_->Run("SELECT first_id, last_id FROM quellmark_blocks WHERE holder = ? ORDER BY first_id",
              {{ColumnType::kText, holder}}, [&](std::vector<std::optional<std::string>>&& row) {
                blocks.emplace_back(std::strtoll(row[0].value_or("0").c_str(), nullptr, 10),
                                    std::strtoll(row[1].value_or("-1").c_str(), nullptr, 10));
              });
  if (error.empty()) return {};
  Disconnect();
  return "line database: " + error;
}

}  // namespace quellmark

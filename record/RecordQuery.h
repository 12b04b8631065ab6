// The one way the production record's rows are asked for, whether from the folder's record
// (SQLite) or from the line's database (ODBC): a filter, its SQL, the times it takes, and rows
// handed over one at a time, so that a reader of a million rows holds one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/LineTypes.h"

namespace quellmark {

struct RecordFilter {
  std::optional<std::int64_t> device_id;  // rows that programmed or passed over this identifier
  std::string since;                      // rows that started at or after this UTC time
  std::string until;                      // rows that started before this UTC time
  std::string outcome;                    // green, red, stopped, refused, killed
  std::string port;
  std::string station;
  std::string work_order;     // rows of this work order
  std::vector<std::string> work_orders;  // rows of any of these work orders (none: any rows)
  std::string operator_name;  // rows of this operator
  // Only rows whose identifier is a gap (it may be on a board, never handed out again) or that
  // passed identifiers over.
  bool gaps = false;
  // The columns a reader needs (every one when empty): a view of a day's rows reads a few.
  std::vector<std::string> columns;
};

// One row, by column; SQL NULL is nothing. A sink's row is the reader's, reused for the next
// one: the sink may move its values out.
using RecordRow = std::vector<std::optional<std::string>>;
using RowSink = std::function<void(RecordRow& row)>;

// Where `name` is among a scan's `columns`; columns.size() when it is not there.
std::size_t ColumnAt(const std::vector<std::string>& columns, std::string_view name);
// The value at `index` of `row`; nothing for NULL or an index past its end.
std::optional<std::string> ValueAt(const RecordRow& row, std::size_t index);

// The filter as SQL on the jobs table `table`: " AND ..." conditions with "?" placeholders, and
// their values in order (integers marked). The same text serves SQLite and PostgreSQL; where the
// times are timestamps, `time_parameter` is how a time's placeholder is written there.
struct FilterSql {
  struct Value {
    bool integer = false;
    std::string text;
  };
  std::string conditions;
  std::vector<Value> values;
};
FilterSql FilterClause(const RecordFilter& filter, const std::string& table,
                       const std::string& time_parameter = "?");

// Gaps (identifiers on no row, noted beside the rows) answer a filter of identifiers, stations
// and times only: they have no outcome, port, order or operator.
bool FilterTakesGaps(const RecordFilter& filter);
// Whether `gap` answers `filter`: it covers the identifier, is the station's, and was noted in
// the time asked for.
bool GapAnswers(const RecordFilter& filter, const LineGap& gap);

// A job that ended with no row of its own yet, whose identifier may be on its board: its process
// ended in the job (the next process in its folder writes the row), or on a line its bench went
// silent in it. The readers show the row it will have, without waiting for that.
struct UnendedJob {
  std::optional<std::string> uid;  // nothing where the reader cannot know it
  std::string started;             // UTC
  std::string ended;               // UTC: when the reader found it so
  std::string station;
  std::string port;
  std::int64_t device_id = 0;
  bool acknowledged = false;  // its board echoed the identifier: it holds it
  std::string status;         // why the job has no row
  std::string id_note;        // why its identifier is a gap, when it is not acknowledged
};
// Whether such jobs answer `filter` at all: they have no order and no operator, and their outcome
// is killed.
bool FilterTakesUnended(const RecordFilter& filter);
// Whether `job` answers `filter`.
bool UnendedAnswers(const RecordFilter& filter, const UnendedJob& job);
// The row of `job` by `columns` (the sink's row, written over).
void UnendedRow(const UnendedJob& job, const std::vector<std::string>& columns, RecordRow& values);

// A time as a filter takes it: YYYY-MM-DD, optionally followed by T or a space and HH:MM[:SS],
// optionally ending in Z (the times are UTC in any case). Normalised to "YYYY-MM-DD[THH:MM[:SS]]";
// nothing for text that is no such time or names no such moment (2026-13-45, T25:00, empty).
std::optional<std::string> NormaliseTime(std::string_view text);

// CSV as `records --csv` and the web page's export write it: a header row of the column names,
// then one line per row, fields quoted where they hold a comma, a quote or a line end; NULL empty;
// lines end in CRLF. A field that begins with =, +, -, @, a tab or a carriage return and is no
// number is written as text a spreadsheet does not run: an apostrophe in front, quoted.
void AppendCsvLine(std::string& out, const std::vector<std::string>& columns);
void AppendCsvLine(std::string& out, const RecordRow& row);

}  // namespace quellmark

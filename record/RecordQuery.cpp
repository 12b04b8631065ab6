#include "record/RecordQuery.h"

#include <map>

#include "record/JobRecord.h"
#include "record/Tables.h"

namespace quellmark {
namespace {

bool IsDigits(std::string_view text, std::size_t from, std::size_t count) {
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

int Number(std::string_view text, std::size_t from, std::size_t count) {
  int n = 0;
  for (std::size_t i = from; i < from + count; ++i) n = n * 10 + (text[i] - '0');
  return n;
}

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A number as the record writes one: an optional sign, digits, an optional fraction.
bool IsNumber(std::string_view value) {
  std::size_t i = value[0] == '-' || value[0] == '+' ? 1 : 0;
  const std::size_t digits = i;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
  if (i == digits) return false;
  if (i < value.size() && value[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  return i == value.size();
}

// A piece of a cell that a spreadsheet would run as a formula: it begins so, and is no number.
bool FormulaLike(std::string_view piece) {
  return !piece.empty() && (piece[0] == '=' || piece[0] == '+' || piece[0] == '-' ||
                            piece[0] == '@' || piece[0] == '\t' || piece[0] == '\r') &&
         !IsNumber(piece);
}

// What a spreadsheet may split a line at: the comma of this file, and the semicolon and tab that
// many (European ones among them) take instead.
bool Separator(char c) { return c == ',' || c == ';' || c == '\t'; }

void AppendCsvField(std::string& out, std::string_view value) {
  // A plain loop: a million rows of forty values each.
  bool plain = !FormulaLike(value);
  for (std::size_t i = 0; plain && i < value.size(); ++i) {
    const char c = value[i];
    plain = !(Separator(c) || c == '"' || c == '\r' || c == '\n');
  }
  if (plain) {
    out += value;
    return;
  }
  // Quoted; and a cell a spreadsheet would take for a formula (a station or an image named
  // "=HYPERLINK(...)"), or that holds one after a separator it may split at ("Ana;=2+5"), is
  // written as text: an apostrophe in front of each such piece. Numbers stay numbers.
  out += '"';
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (i == 0 && FormulaLike(value)) {
      out += '\'';
    } else if (i > 0 && Separator(value[i - 1])) {
      std::size_t end = i;
      while (end < value.size() && !Separator(value[end])) ++end;
      if (FormulaLike(value.substr(i, end - i))) out += '\'';
    }
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

void AppendCsvLine(std::string& out, const std::vector<std::string>& columns) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c) out += ',';
    AppendCsvField(out, columns[c]);
  }
  out += "\r\n";
}

void AppendCsvLine(std::string& out, const RecordRow& row) {
  for (std::size_t c = 0; c < row.size(); ++c) {
    if (c) out += ',';
    if (row[c]) AppendCsvField(out, *row[c]);
  }
  out += "\r\n";
}

std::size_t ColumnAt(const std::vector<std::string>& columns, std::string_view name) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] == name) return c;
  }
  return columns.size();
}

std::optional<std::string> ValueAt(const RecordRow& row, std::size_t index) {
  return index < row.size() ? row[index] : std::nullopt;
}

FilterSql FilterClause(const RecordFilter& filter, const std::string& table,
                       const std::string& time_parameter) {
  FilterSql sql;
  if (filter.device_id) {
    // A gap names the board too; the list is matched whole numbers only. Two look-ups, each by
    // an index of its own: the identifier's, and the few rows with gaps.
    sql.conditions += " AND uid IN (SELECT uid FROM " + table + " WHERE device_id = ? UNION ALL "
                      "SELECT uid FROM " + table + " WHERE gaps <> '' AND (',' || gaps || ',') "
                      "LIKE ?)";
    sql.values.push_back({true, std::to_string(*filter.device_id)});
    sql.values.push_back({false, "%," + std::to_string(*filter.device_id) + ",%"});
  }
  const auto text = [&](const std::string& value, const std::string& condition) {
    if (value.empty()) return;
    sql.conditions += condition;
    sql.values.push_back({false, value});
  };
  text(filter.since, " AND started >= " + time_parameter);
  text(filter.until, " AND started < " + time_parameter);
  text(filter.outcome, " AND outcome = ?");
  text(filter.port, " AND port = ?");
  text(filter.station, " AND station = ?");
  text(filter.work_order, " AND work_order = ?");
  if (!filter.work_orders.empty()) {
    sql.conditions += " AND work_order IN (";
    for (std::size_t i = 0; i < filter.work_orders.size(); ++i) {
      sql.conditions += i ? ", ?" : "?";
      sql.values.push_back({false, filter.work_orders[i]});
    }
    sql.conditions += ")";
  }
  text(filter.operator_name, " AND operator_name = ?");
  if (filter.gaps) sql.conditions += " AND (device_id_state = " + SqlLiteral(kIdGap) + " OR gaps <> '')";
  return sql;
}

bool FilterTakesGaps(const RecordFilter& filter) {
  return filter.outcome.empty() && filter.port.empty() && filter.work_order.empty() &&
         filter.work_orders.empty() && filter.operator_name.empty();
}

bool GapAnswers(const RecordFilter& filter, const LineGap& gap) {
  if (!FilterTakesGaps(filter)) return false;
  if (filter.device_id && (*filter.device_id < gap.first || *filter.device_id > gap.last)) {
    return false;
  }
  if (!filter.station.empty() && gap.station != filter.station) return false;
  // UTC texts of one form compare as the times they are (a shorter one is its own start).
  if (!filter.since.empty() && gap.noted < filter.since) return false;
  if (!filter.until.empty() && gap.noted >= filter.until) return false;
  return true;
}

bool FilterTakesUnended(const RecordFilter& filter) {
  return filter.work_order.empty() && filter.work_orders.empty() &&
         filter.operator_name.empty() &&
         (filter.outcome.empty() || filter.outcome == kOutcomeKilled);
}

bool UnendedAnswers(const RecordFilter& filter, const UnendedJob& job) {
  return FilterTakesUnended(filter) && !(filter.device_id && *filter.device_id != job.device_id) &&
         !(filter.gaps && job.acknowledged) &&
         (filter.station.empty() || filter.station == job.station) &&
         (filter.port.empty() || filter.port == job.port) &&
         (filter.since.empty() || job.started >= filter.since) &&
         (filter.until.empty() || job.started < filter.until);
}

void UnendedRow(const UnendedJob& job, const std::vector<std::string>& columns, RecordRow& values) {
  const std::map<std::string_view, std::optional<std::string>> row{
      {"uid", job.uid},
      {"started", job.started},
      {"ended", job.ended},
      {"station", job.station},
      {"port", job.port},
      {"mode", "-"},
      {"device_id", std::to_string(job.device_id)},
      {"device_id_state", job.acknowledged ? kIdProgrammed : kIdGap},
      {"outcome", kOutcomeKilled},
      {"update_results", ""},
      {"config_results", ""},
      {"status", job.status},
      {"attempts", "0"},
      {"duration_s", "0"},
      {"id_note", job.acknowledged ? "" : job.id_note},
      {"phase", "config"},
      {"work_order", ""},
      {"operator_name", ""}};
  values.assign(columns.size(), std::nullopt);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (const auto it = row.find(columns[c]); it != row.end()) values[c] = it->second;
  }
}

std::optional<std::string> NormaliseTime(std::string_view text) {
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.remove_suffix(1);
  // YYYY-MM-DD
  if (!(text.size() >= 10 && IsDigits(text, 0, 4) && text[4] == '-' && IsDigits(text, 5, 2) &&
        text[7] == '-' && IsDigits(text, 8, 2))) {
    return std::nullopt;
  }
  const int year = Number(text, 0, 4);
  const int month = Number(text, 5, 2);
  const int day = Number(text, 8, 2);
  // Year 0 exists in no calendar the line's server keeps: refused here, not by the server after
  // the answer has begun.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) {
    return std::nullopt;
  }
  std::string out(text.substr(0, 10));
  if (text.size() == 10) return out;
  // [T ]HH:MM[:SS]
  if (!(text.size() >= 16 && (text[10] == 'T' || text[10] == 't' || text[10] == ' ') &&
        IsDigits(text, 11, 2) && text[13] == ':' && IsDigits(text, 14, 2))) {
    return std::nullopt;
  }
  if (Number(text, 11, 2) > 23 || Number(text, 14, 2) > 59) return std::nullopt;
  out += 'T';
  out += text.substr(11, 5);
  if (text.size() == 16) return out;
  if (text.size() == 19 && text[16] == ':' && IsDigits(text, 17, 2) && Number(text, 17, 2) <= 59) {
    out += text.substr(16, 3);
    return out;
  }
  return std::nullopt;
}

}  // namespace quellmark

/*
 * Turns table rows, held as optional texts, into orders, places and port states and back, and
 * builds the SQL pieces that select them. Values are matched by position alone: the index read in
 * each FromValues function has to agree with the order of the column list or SELECT that produced
 * the row, so a column added in one place shifts the others.
 */
#include "record/Tables.h"

#include <cstdlib>

#include "record/Numbers.h"

namespace quellmark {
namespace {

// NULL reads as 0, so a caller for whom absent and 0 differ has to test the value first.
std::int64_t Integer(const std::optional<std::string>& text) {
  return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

std::optional<std::string> Number(const std::optional<std::int64_t>& value) {
  return value ? std::optional(std::to_string(*value)) : std::nullopt;
}

}  // namespace

std::string SqlLiteral(std::string_view text) {
  std::string literal = "'";
  for (const char c : text) {
    // A quote inside the text is doubled so that it does not end the literal: it's becomes
    // 'it''s'.
    if (c == '\'') literal += '\'';
    literal += c;
  }
  return literal + "'";
}

std::string SqlList(std::initializer_list<std::string_view> texts) {
  std::string list;
  for (const auto text : texts) list += (list.empty() ? "(" : ", ") + SqlLiteral(text);
  return list + ")";
}

std::string SqlList(const std::vector<std::string>& texts) {
  std::string list;
  for (const auto& text : texts) list += (list.empty() ? "(" : ", ") + SqlLiteral(text);
  return list + ")";
}

std::string OrderColumnsSelect(bool with_device_ids) {
  std::string select;
  for (const auto& c : kOrderColumns) {
    if (!select.empty()) select += ", ";
    // An older table's orders do not say whether their boards get identifiers.
    if (!with_device_ids && std::string_view(c.name) == "device_ids") {
      // NULL keeps the ninth position filled; without it the green count would move from v[9] to
      // v[8] and be read as device_ids.
      select += "NULL";
      continue;
    }
    select += "o.";
    select += c.name;
  }
  return select;
}

std::string OrderSelect(std::string_view places, bool with_device_ids) {
  std::string select = OrderColumnsSelect(with_device_ids);
  // The order of these states fixes what OrderFromValues finds: green in v[9], taken in v[10],
  // given back in v[11]. The MAX that follows is v[12], NULL for an order with no settled place.
  for (const char* state : {kPlaceGreen, kPlaceTaken, kPlaceGivenBack}) {
    select += ", (SELECT COUNT(*) FROM " + std::string(places) +
              " p WHERE p.work_order = o.name AND p.state = " + SqlLiteral(state) + ")";
  }
  select += ", (SELECT MAX(p.settled) FROM " + std::string(places) +
            " p WHERE p.work_order = o.name)";
  return select;
}

OrderRow OrderFromValues(const RecordValues& v) {
  OrderRow o;
  o.name = v[0].value_or("");
  o.quantity = Integer(v[1]);
  o.image_name = v[2].value_or("");
  o.image_sha256 = v[3].value_or("");
  o.settings = v[4].value_or("");
  o.state = v[5].value_or("");
  o.created = v[6].value_or("");
  o.changed = v[7].value_or("");
  // Three answers are kept apart: "1" is yes, "0" is no, and NULL leaves the field unset, meaning
  // the order does not say.
  if (v[8]) o.device_ids = Integer(v[8]) != 0;
  else o.device_ids.reset();
  o.green = Integer(v[9]);
  o.taken = Integer(v[10]);
  o.given_back = Integer(v[11]);
  o.last_settled = v[12].value_or("");
  return o;
}

// Nine values, one for each of kOrderColumns. The place counts and the last settling time are not
// among them, though OrderFromValues reads them.
RecordValues OrderValuesOf(const OrderRow& o) {
  return {o.name,    std::to_string(o.quantity), o.image_name, o.image_sha256,
          o.settings, o.state,                   o.created,    o.changed,
          o.device_ids ? std::optional<std::string>(*o.device_ids ? "1" : "0") : std::nullopt};
}

HeldPlace PlaceFromValues(const RecordValues& v) {
  return {v[0].value_or(""), v[1].value_or(""), v[2].value_or(""), v[3].value_or("")};
}

StationState StationFromValues(const RecordValues& v) {
  StationState state;
  state.station = v[0].value_or("");
  state.port = v[1].value_or("");
  state.phase = v[2].value_or("");
  // Left unset when NULL, so that an update at 0 percent differs from no update running.
  if (v[3]) state.percent = static_cast<int>(Integer(v[3]));
  if (v[4]) state.device_id = static_cast<long>(Integer(v[4]));
  if (v[5]) state.seconds = ParseReal(*v[5]);
  state.last_outcome = v[6].value_or("");
  state.status = v[7].value_or("");
  state.updated = v[8].value_or("");
  return state;
}

RecordValues StationValuesOf(const StationState& s) {
  return {s.station,
          s.port,
          s.phase,
          Number(s.percent ? std::optional<std::int64_t>(*s.percent) : std::nullopt),
          Number(s.device_id ? std::optional<std::int64_t>(*s.device_id) : std::nullopt),
          s.seconds ? std::optional(RealText(*s.seconds, 3)) : std::nullopt,
          s.last_outcome,
          s.status,
          s.updated};
}

}  // namespace quellmark

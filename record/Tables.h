// The tables both databases keep beside the jobs' rows (record/JobRecord): the work orders, each
// job's place in its order and what each port is doing now. Their columns in one order, how a
// row's values (as text) become what the program holds and back, the folder's record and the
// line's database alike; and the states as SQL takes them, made from the constants that name
// them, so that no state is spelled twice.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "record/JobRecord.h"
#include "record/OrderTypes.h"
#include "record/StationState.h"

namespace quellmark {

// `text` as an SQL string literal: 'green'.
std::string SqlLiteral(std::string_view text);
// `texts` as an SQL list: ('taken', 'sending').
std::string SqlList(std::initializer_list<std::string_view> texts);
std::string SqlList(const std::vector<std::string>& texts);

// A work order's columns, in the order of every insert and read (`orders`, `quellmark_orders`).
inline constexpr RecordColumn kOrderColumns[] = {
    {"name", ColumnType::kText},         {"quantity", ColumnType::kInteger},
    {"image_name", ColumnType::kText},   {"image_sha256", ColumnType::kText},
    {"settings", ColumnType::kText},     {"state", ColumnType::kText},
    {"created", ColumnType::kText},      {"changed", ColumnType::kText},
    {"device_ids", ColumnType::kInteger},  // since the folder's schema 8 and the line's 8
};
// The order's columns (kOrderColumns) as a SELECT list on its table (as "o"); without
// `with_device_ids`, NULL in that column's place.
std::string OrderColumnsSelect(bool with_device_ids = true);
// The order's columns as a SELECT list on its table (as "o"), then its places in `places` counted
// by state (green, taken, given back), then when the last of them was settled (the folder's
// record; the line's orders keep these counts on their rows).
// `with_device_ids`: the table has that column (a folder's record of an older schema has not:
// its orders do not say).
std::string OrderSelect(std::string_view places, bool with_device_ids = true);
// An order from the values of OrderSelect.
OrderRow OrderFromValues(const RecordValues& values);
// The values of an order for kOrderColumns.
RecordValues OrderValuesOf(const OrderRow& order);

// A job's place, as the places' tables keep it (`order_places`, `quellmark_order_places`).
inline constexpr const char* kPlaceColumns = "job_uid, work_order, station, owner";
HeldPlace PlaceFromValues(const RecordValues& values);

// A port's state, as the stations' tables keep it (`stations`, `quellmark_stations`).
inline constexpr RecordColumn kStationColumns[] = {
    {"station", ColumnType::kText},      {"port", ColumnType::kText},
    {"phase", ColumnType::kText},        {"percent", ColumnType::kInteger},
    {"device_id", ColumnType::kInteger}, {"seconds", ColumnType::kReal},
    {"last_outcome", ColumnType::kText}, {"status", ColumnType::kText},
    {"updated", ColumnType::kText},
};
// The names of `columns`, joined by ", ".
template <std::size_t N>
std::string ColumnList(const RecordColumn (&columns)[N]) {
  std::string list;
  for (const auto& c : columns) {
    if (!list.empty()) list += ", ";
    list += c.name;
  }
  return list;
}
StationState StationFromValues(const RecordValues& values);
RecordValues StationValuesOf(const StationState& state);

}  // namespace quellmark

// The line's work orders (quellmark_orders) and each job's place in its order
// (quellmark_order_places). Every bench of the line takes its places here: the order's row is
// locked first in each taking transaction, so that two benches count and take one after the
// other and never take the last place twice. The order's row counts its places by state (and
// when the last was settled) in the transaction that changes them: a take reads one row, however
// many places the order holds.
#include "record/line/LineOrders.h"

#include <chrono>

#include "record/StationName.h"
#include "record/Tables.h"
#include "record/line/LineSchema.h"
#include "record/line/Odbc.h"

namespace quellmark {

using line::Param;

namespace {

// The order's columns, then its counts on its row as OrderFromValues takes them.
std::string SelectOrders() {
  // The callers append their own WHERE, ORDER BY or FOR UPDATE, and name the order's columns
  // through the alias o. OrderFromValues gets the values by position, so a change in the sequence
  // of the states here has to be made there too.
  std::string select = "SELECT " + OrderColumnsSelect();
  for (const char* state : {kPlaceGreen, kPlaceTaken, kPlaceGivenBack}) {
    select += std::string(", o.") + line::PlaceCountColumn(state);
  }
  return select + ", o.last_settled FROM quellmark_orders o";
}

}  // namespace

// Moves one place from the count of state `from` to that of `to`; an empty `from` counts a new
// place. At least one of them has to be given, or SET starts with nothing, and they have to
// differ, since an UPDATE may set a column only once. It opens no transaction: each caller runs it
// inside its own, next to the change of the place's row, so that both are committed or neither is.
std::string LineOrders::CountPlaces(line::Connection& c, const std::string& order_condition,
                                      const std::vector<line::Param>& condition_params,
                                      const std::string& from, const std::string& to,
                                      const std::string& settled) {
  std::string sql = "UPDATE quellmark_orders SET ";
  std::vector<Param> params;
  const auto moved = [](const std::string& state, const char* by) {
    const std::string column = line::PlaceCountColumn(state);
    return column + " = " + column + by;
  };
  if (!from.empty()) sql += moved(from, " - 1");
  if (!from.empty() && !to.empty()) sql += ", ";
  if (!to.empty()) sql += moved(to, " + 1");
  // The time only moves forward. If the row says 10:05 and a place settled at 10:03 is restored,
  // 10:05 stays; a row without a time takes the new one. The times are compared as text, which
  // holds only while they share one form. The value is bound twice, once for the comparison and
  // once for the assignment.
  if (!settled.empty()) {
    sql += ", last_settled = CASE WHEN last_settled IS NULL OR last_settled < ? THEN ? ELSE "
           "last_settled END";
    params.push_back({ColumnType::kText, settled});
    params.push_back({ColumnType::kText, settled});
  }
  sql += " WHERE " + order_condition;
  // The condition stands after SET in the statement, so its values have to follow those of
  // last_settled.
  params.insert(params.end(), condition_params.begin(), condition_params.end());
  return c.Run(sql, params);
}

std::string LineOrders::AddOrder(const OrderRow& order, bool& existed) {
  existed = false;
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string now = UtcText(std::chrono::system_clock::now());
  const std::string error = h_->Transaction([&]() -> std::string {
    // A name that is there already ends the transaction without an error and without a write; the
    // caller learns of it from `existed` alone.
    if (auto e =
            h_->Run("SELECT 1 FROM quellmark_orders WHERE name = ?",
                    {{ColumnType::kText, order.name}}, [&](line::Values&&) { existed = true; });
        !e.empty() || existed) {
      return e;
    }
    // Whatever times the caller put in the order are replaced: a new order starts with `created`
    // and `changed` equal.
    OrderRow made = order;
    made.created = made.changed = now;
    const RecordValues values = OrderValuesOf(made);
    std::vector<Param> params;
    std::string marks;
    // Marks and values are built in one pass along kOrderColumns, the list that also names the
    // columns, so the three stay in step.
    for (std::size_t i = 0; i < values.size(); ++i) {
      marks += i ? ", ?" : "?";
      params.push_back({kOrderColumns[i].type, values[i]});
    }
    return h_->Run("INSERT INTO quellmark_orders (" + ColumnList(kOrderColumns) + ") VALUES (" +
                       marks + ")",
                   params);
  });
  if (!error.empty()) {
    Disconnect();
    return "line database: the order was not written: " + error;
  }
  return {};
}

std::string LineOrders::ReadOrders(std::vector<OrderRow>& orders) {
  orders.clear();
  const auto lock = Enter();
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error =
      h_->Run(SelectOrders() + " ORDER BY o.name", {},
              [&](line::Values&& row) { orders.push_back(OrderFromValues(row)); });
  if (!error.empty()) {
    Disconnect();
    return "line database: cannot read the orders: " + error;
  }
  return {};
}

std::string LineOrders::SetOrderState(const std::string& name, const std::string& state,
                                        bool& found) {
  found = false;
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Transaction([&]() -> std::string {
    // Looked up first so that an unknown name is told apart from a failure: it returns no error,
    // with `found` false.
    if (auto e = h_->Run("SELECT 1 FROM quellmark_orders WHERE name = ?",
                         {{ColumnType::kText, name}}, [&](line::Values&&) { found = true; });
        !e.empty() || !found) {
      return e;
    }
    return h_->Run("UPDATE quellmark_orders SET state = ?, changed = ? WHERE name = ?",
                   {{ColumnType::kText, state},
                    {ColumnType::kText, UtcText(std::chrono::system_clock::now())},
                    {ColumnType::kText, name}});
  });
  if (!error.empty()) {
    Disconnect();
    return "line database: the order was not changed: " + error;
  }
  return {};
}

// Takes a place for a job if its order has one to give. An empty return does not mean that the
// place was taken: `answer` says so, and it stays kUnknown when no order has that name. `order` is
// the row as read under the lock.
std::string LineOrders::TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) {
  answer = PlaceAnswer::kUnknown;
  order = {};
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Transaction([&]() -> std::string {
    answer = PlaceAnswer::kUnknown;
    // The order's row is locked until this transaction ends: the next bench counts after it.
    bool found = false;
    if (auto e = h_->Run(SelectOrders() + " WHERE o.name = ? FOR UPDATE",
                         {{ColumnType::kText, place.work_order}},
                         [&](line::Values&& row) {
                           order = OrderFromValues(row);
                           found = true;
                         });
        !e.empty() || !found) {
      return e;
    }
    answer = PlaceIn(order);
    // Any other answer ends the transaction with nothing written and no error.
    if (answer != PlaceAnswer::kTaken) return {};
    // The four values before the state follow the sequence of kPlaceColumns; the state is a
    // literal, so five values fill the six columns.
    if (auto e = h_->Run(
            std::string("INSERT INTO quellmark_order_places (") + kPlaceColumns +
                ", state, taken) VALUES (?, ?, ?, ?, " + SqlLiteral(kPlaceTaken) + ", ?)",
            {{ColumnType::kText, place.job_uid},
             {ColumnType::kText, place.work_order},
             {ColumnType::kText, place.station},
             {ColumnType::kText, place.owner},
             {ColumnType::kText, UtcText(std::chrono::system_clock::now())}});
        !e.empty()) {
      return e;
    }
    // The order's row is still locked from the SELECT, so the count that PlaceIn judged cannot
    // have changed in between.
    if (auto e = CountPlaces(*h_, "name = ?", {{ColumnType::kText, place.work_order}}, {},
                             kPlaceTaken, {});
        !e.empty()) {
      return e;
    }
    // The row was read before the update. With 4 places taken then, the table now says 5, and the
    // caller's copy has to say 5 as well.
    ++order.taken;
    return {};
  });
  if (!error.empty()) {
    // The transaction may have failed after PlaceIn said kTaken; without this the caller would see
    // a place that was never committed.
    answer = PlaceAnswer::kUnknown;
    Disconnect();
    return "line database: " + error;
  }
  return {};
}

std::string LineOrders::SettlePlace(const std::string& job_uid, const std::string& state) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string settled = UtcText(std::chrono::system_clock::now());
  const std::string error = h_->Transaction([&]() -> std::string {
    std::int64_t changed = 0;
    // Only a place still taken is changed, so settling twice counts once. With 3 taken and 7
    // green, the first call for a green job leaves 2 and 8; the second changes no row and leaves
    // the counts alone. A job without a place ends the same way, with no error.
    if (auto e = h_->Run("UPDATE quellmark_order_places SET state = ?, settled = ? WHERE job_uid "
                         "= ? AND state = " +
                             SqlLiteral(kPlaceTaken),
                         {{ColumnType::kText, state},
                          {ColumnType::kText, settled},
                          {ColumnType::kText, job_uid}},
                         {}, nullptr, &changed);
        !e.empty() || changed == 0) {
      return e;  // settled before (a second try after a lost answer): counted then
    }
    // The caller knows only the job, so the order is found through the job's place.
    return CountPlaces(*h_,
                       "name = (SELECT work_order FROM quellmark_order_places WHERE job_uid = ?)",
                       {{ColumnType::kText, job_uid}}, kPlaceTaken, state, settled);
  });
  if (!error.empty()) {
    Disconnect();
    return "line database: the order's place was not settled: " + error;
  }
  return {};
}

// Brings the line's table in step with a place noted elsewhere, and can be repeated. A missing
// place is added in its noted state; one still taken here but noted as settled is settled; one
// settled here already is left as it is, even if the note names another state.
std::string LineOrders::RestorePlace(const NotedPlace& noted) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const auto& p = noted.place;
  // An empty time goes into the place's row as NULL, not as an empty text; CountPlaces gets the
  // plain text and skips last_settled when it is empty.
  std::optional<std::string> settled;
  if (!noted.settled.empty()) settled = noted.settled;
  const std::string error = h_->Transaction([&]() -> std::string {
    const std::vector<Param> of_order{{ColumnType::kText, p.work_order}};
    std::int64_t added = 0;
    // Check and insert are one statement, and `added` tells which case it was. The job's uid is
    // bound twice, as the first column and in the condition.
    if (auto e = h_->Run(
            std::string("INSERT INTO quellmark_order_places (") + kPlaceColumns +
                ", state, taken, settled) SELECT ?, ?, ?, ?, ?, ?, ? WHERE NOT EXISTS (SELECT 1 "
                "FROM quellmark_order_places WHERE job_uid = ?)",
            {{ColumnType::kText, p.job_uid},
             {ColumnType::kText, p.work_order},
             {ColumnType::kText, p.station},
             {ColumnType::kText, p.owner},
             {ColumnType::kText, noted.state},
             {ColumnType::kText, noted.taken},
             {ColumnType::kText, settled},
             {ColumnType::kText, p.job_uid}},
            {}, nullptr, &added);
        !e.empty()) {
      return e;
    }
    // The place was not in the counts before, so it is added to its noted state without being
    // taken from another.
    if (added > 0) {
      return CountPlaces(*h_, "name = ?", of_order, {}, noted.state, noted.settled);
    }
    // The place is there and the note has nothing newer to say. Going on would also ask
    // CountPlaces to move a place from taken to taken.
    if (noted.state == kPlaceTaken) return {};
    std::int64_t changed = 0;
    // The condition on the state lets a place settled on the line win over the note, and keeps it
    // from being counted again.
    if (auto e = h_->Run("UPDATE quellmark_order_places SET state = ?, settled = ? WHERE job_uid "
                         "= ? AND state = " +
                             SqlLiteral(kPlaceTaken),
                         {{ColumnType::kText, noted.state},
                          {ColumnType::kText, settled},
                          {ColumnType::kText, p.job_uid}},
                         {}, nullptr, &changed);
        !e.empty() || changed == 0) {
      return e;
    }
    return CountPlaces(*h_, "name = ?", of_order, kPlaceTaken, noted.state, noted.settled);
  });
  if (error.empty()) return {};
  Disconnect();
  return "line database: the order's place was not given back: " + error;
}

std::string LineOrders::HeldPlaces(const std::string& station, std::vector<HeldPlace>& places) {
  places.clear();
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  // The places of this station that were taken and never settled, the earliest taken first.
  // PlaceFromValues reads them in the sequence of kPlaceColumns.
  const std::string error = h_->Run(
      std::string("SELECT ") + kPlaceColumns + " FROM quellmark_order_places WHERE state = " +
          SqlLiteral(kPlaceTaken) + " AND station = ? ORDER BY taken",
      {{ColumnType::kText, station}},
      [&](line::Values&& row) { places.push_back(PlaceFromValues(row)); });
  if (!error.empty()) {
    Disconnect();
    return "line database: cannot read the orders' places: " + error;
  }
  return {};
}

}  // namespace quellmark

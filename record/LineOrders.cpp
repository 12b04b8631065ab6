// The line's work orders (quellmark_orders) and each job's place in its order
// (quellmark_places). Every bench of the line takes its places here: the order's row is locked
// (updated) first in each taking transaction, so that two benches count and take one after the
// other and never take the last place twice.
#include "record/LineDatabase.h"

#include <chrono>
#include <cstdlib>

#include "record/Station.h"
#include "record/line/Odbc.h"

namespace quellmark {

using line::Param;

namespace {

// OrderOf reads these eleven columns by position, 0 to 10, so a column added or moved here has to
// move there too. The subqueries refer to o, so each query must give quellmark_orders that alias.
// An order without places still gets its row, with three zeros.
constexpr const char* kOrderColumns =
    "o.name, o.quantity, o.image_name, o.image_sha256, o.settings, o.state, o.created, "
    "o.changed, (SELECT COUNT(*) FROM quellmark_places p WHERE p.work_order = o.name AND "
    "p.state = 'green'), (SELECT COUNT(*) FROM quellmark_places p WHERE p.work_order = o.name "
    "AND p.state = 'taken'), (SELECT COUNT(*) FROM quellmark_places p WHERE p.work_order = "
    "o.name AND p.state = 'given back')";

// NULL and text that does not begin with a number both give 0.
std::int64_t Number(const std::optional<std::string>& text) {
  return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

// A NULL text becomes an empty string. For the state this means that PlaceIn answers kClosed,
// since only the exact text "open" admits a job.
OrderRow OrderOf(const line::Values& row) {
  OrderRow o;
  o.name = row[0].value_or("");
  o.quantity = Number(row[1]);
  o.image_name = row[2].value_or("");
  o.image_sha256 = row[3].value_or("");
  o.settings = row[4].value_or("");
  o.state = row[5].value_or("");
  o.created = row[6].value_or("");
  o.changed = row[7].value_or("");
  o.green = Number(row[8]);
  o.taken = Number(row[9]);
  o.given_back = Number(row[10]);
  return o;
}

}  // namespace

// A name already present is no error: the stored row stays as it was, the returned text is empty
// and `existed` is true, so a caller has to look at both. The created and changed times in `order`
// are ignored.
std::string LineDatabase::AddOrder(const OrderRow& order, bool& existed) {
  existed = false;
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  // Read once, so that a new order's created and changed times are equal.
  const std::string now = UtcText(std::chrono::system_clock::now());
  const std::string error = h_->Transaction([&]() -> std::string {
    if (auto e =
            h_->Run("SELECT 1 FROM quellmark_orders WHERE name = ?",
                    {{ColumnType::kText, order.name}}, [&](line::Values&&) { existed = true; });
        !e.empty() || existed) {
      return e;
    }
    return h_->Run(
        "INSERT INTO quellmark_orders (name, quantity, image_name, image_sha256, settings, state, "
        "created, changed) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {{ColumnType::kText, order.name},
         {ColumnType::kInteger, std::to_string(order.quantity)},
         {ColumnType::kText, order.image_name},
         {ColumnType::kText, order.image_sha256},
         {ColumnType::kText, order.settings},
         {ColumnType::kText, order.state},
         {ColumnType::kText, now},
         {ColumnType::kText, now}});
  });
  if (!error.empty()) {
    Disconnect();
    return "line database: the order was not written: " + error;
  }
  return {};
}

// The list is emptied before connecting, so a failed connection leaves no orders of an earlier
// read in it.
std::string LineDatabase::ReadOrders(std::vector<OrderRow>& orders) {
  orders.clear();
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string error =
      h_->Run(std::string("SELECT ") + kOrderColumns + " FROM quellmark_orders o ORDER BY o.name",
              {}, [&](line::Values&& row) { orders.push_back(OrderOf(row)); });
  if (!error.empty()) {
    Disconnect();
    return "line database: cannot read the orders: " + error;
  }
  return {};
}

// An unknown name returns an empty text with `found` false. The state is stored as given, and
// anything but "open" makes PlaceIn refuse further places. Places already taken are not touched,
// so running jobs can still settle theirs.
std::string LineDatabase::SetOrderState(const std::string& name, const std::string& state,
                                        bool& found) {
  found = false;
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Transaction([&]() -> std::string {
    // An UPDATE that matches no row is no error in SQL, so the name is looked up first to tell the
    // caller whether the order exists.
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

// Refusals are answers, not errors: the returned text is empty and `answer` says why. With
// quantity 10, 7 green and 2 taken, 9 is below 10, so the place is taken and order.taken becomes
// 3. The next bench counts 7 + 3 = 10 and gets kComplete. Places given back are not in that sum,
// so they can be taken again.
std::string LineDatabase::TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) {
  answer = PlaceAnswer::kUnknown;
  order = {};
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Transaction([&]() -> std::string {
    // The update that follows sets the quantity to itself, so it changes no value and serves only
    // to lock. It has to stay ahead of the SELECT, or two benches could count the same free place.
    // For an unknown name it matches nothing, and the SELECT finds that out.
    answer = PlaceAnswer::kUnknown;
    // The order's row is locked until this transaction ends: the next bench counts after it.
    if (auto e = h_->Run("UPDATE quellmark_orders SET quantity = quantity WHERE name = ?",
                         {{ColumnType::kText, place.work_order}});
        !e.empty()) {
      return e;
    }
    bool found = false;
    if (auto e = h_->Run(
            std::string("SELECT ") + kOrderColumns + " FROM quellmark_orders o WHERE o.name = ?",
            {{ColumnType::kText, place.work_order}},
            [&](line::Values&& row) {
              // Filled before the rule is applied, so that a refused caller also gets the order
              // with its counts.
              order = OrderOf(row);
              found = true;
            });
        !e.empty() || !found) {
      return e;
    }
    answer = PlaceIn(order);
    // An empty text ends the transaction without an error, and no place is written.
    if (answer != PlaceAnswer::kTaken) return {};
    if (auto e = h_->Run(
            "INSERT INTO quellmark_places (job_uid, work_order, station, owner, state, taken) "
            "VALUES (?, ?, ?, ?, 'taken', ?)",
            {{ColumnType::kText, place.job_uid},
             {ColumnType::kText, place.work_order},
             {ColumnType::kText, place.station},
             {ColumnType::kText, place.owner},
             {ColumnType::kText, UtcText(std::chrono::system_clock::now())}});
        !e.empty()) {
      return e;
    }
    // The counts were read before the insert, so this job's own place is added by hand.
    ++order.taken;
    return {};
  });
  if (!error.empty()) {
    // The answer may already be kTaken when the insert or the end of the transaction fails. It is
    // put back, so that no caller goes on with a place that was not recorded.
    answer = PlaceAnswer::kUnknown;
    Disconnect();
    return "line database: no place taken in the order: " + error;
  }
  return {};
}

// Only a place still 'taken' is changed, so the first settling stands: a second call, or one for a
// job without a place, matches no row and returns an empty text. A single statement needs no
// transaction around it. "given back" frees the place for another job, while "green" keeps it
// counted against the quantity.
std::string LineDatabase::SettlePlace(const std::string& job_uid, const std::string& state) {
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Run(
      "UPDATE quellmark_places SET state = ?, settled = ? WHERE job_uid = ? AND state = "
      "'taken'",
      {{ColumnType::kText, state},
       {ColumnType::kText, UtcText(std::chrono::system_clock::now())},
       {ColumnType::kText, job_uid}});
  if (!error.empty()) {
    Disconnect();
    return "line database: the order's place was not settled: " + error;
  }
  return {};
}

// The places that this station's jobs have not settled, earliest taken first. The owner comes
// along because the state alone does not tell a running job from one that was killed.
std::string LineDatabase::HeldPlaces(const std::string& station, std::vector<HeldPlace>& places) {
  places.clear();
  std::lock_guard lock(mutex_);
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Run(
      "SELECT job_uid, work_order, station, owner FROM quellmark_places WHERE state = 'taken' "
      "AND station = ? ORDER BY taken",
      {{ColumnType::kText, station}}, [&](line::Values&& row) {
        // Filled by position: the SELECT's column order has to match the field order of HeldPlace.
        places.push_back(
            {row[0].value_or(""), row[1].value_or(""), row[2].value_or(""), row[3].value_or("")});
      });
  if (!error.empty()) {
    Disconnect();
    return "line database: cannot read the orders' places: " + error;
  }
  return {};
}

}  // namespace quellmark

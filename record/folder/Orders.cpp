#include "record/folder/Orders.h"

#include <chrono>

#include "record/Station.h"
#include "record/folder/InTransaction.h"
#include "record/folder/Schema.h"

namespace quellmark {

using namespace folder;

namespace {

constexpr const char* kOrderColumns =
    "o.name, o.quantity, o.image_name, o.image_sha256, o.settings, o.state, o.created, "
    "o.changed, (SELECT COUNT(*) FROM order_places p WHERE p.work_order = o.name AND p.state = "
    "'green'), (SELECT COUNT(*) FROM order_places p WHERE p.work_order = o.name AND p.state = "
    "'taken'), (SELECT COUNT(*) FROM order_places p WHERE p.work_order = o.name AND p.state = "
    "'given back')";

OrderRow OrderOf(sqlite3_stmt* s) {
  OrderRow o;
  o.name = ColumnText(s, 0).value_or("");
  o.quantity = sqlite3_column_int64(s, 1);
  o.image_name = ColumnText(s, 2).value_or("");
  o.image_sha256 = ColumnText(s, 3).value_or("");
  o.settings = ColumnText(s, 4).value_or("");
  o.state = ColumnText(s, 5).value_or("");
  o.created = ColumnText(s, 6).value_or("");
  o.changed = ColumnText(s, 7).value_or("");
  o.green = sqlite3_column_int64(s, 8);
  o.taken = sqlite3_column_int64(s, 9);
  o.given_back = sqlite3_column_int64(s, 10);
  return o;
}

// A held place for `place.job_uid`; one that is there already stays as it is.
std::string InsertPlace(const std::filesystem::path& file, sqlite3* db, const HeldPlace& place) {
  Stmt stmt = Prepare(db,
                      "INSERT OR IGNORE INTO order_places (job_uid, work_order, station, owner, "
                      "state, taken) VALUES (?1, ?2, ?3, ?4, 'taken', ?5)");
  if (!stmt) return Error(file, db, "cannot write");
  BindText(stmt.get(), 1, place.job_uid);
  BindText(stmt.get(), 2, place.work_order);
  BindText(stmt.get(), 3, place.station);
  BindText(stmt.get(), 4, place.owner);
  BindText(stmt.get(), 5, UtcText(std::chrono::system_clock::now()));
  return Step(stmt.get()) ? "" : Error(file, db, "cannot write the order's place");
}

}  // namespace

std::string folder::SettlePlaceIn(const std::filesystem::path& file, sqlite3* db,
                                  const std::string& job_uid, const std::string& state) {
  if (UserVersion(db) < kSchemaWithOrders) return {};
  Stmt stmt = Prepare(db,
                      "UPDATE order_places SET state = ?2, settled = ?3 WHERE job_uid = ?1 AND "
                      "state = 'taken'");
  if (!stmt) return Error(file, db, "cannot write");
  BindText(stmt.get(), 1, job_uid);
  BindText(stmt.get(), 2, state);
  BindText(stmt.get(), 3, UtcText(std::chrono::system_clock::now()));
  return Step(stmt.get()) ? "" : Error(file, db, "cannot write the order's place");
}

std::string OrderTable::AddOrder(const OrderRow& order, bool& existed) const {
  existed = false;
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt =
        Prepare(db,
                "INSERT OR IGNORE INTO orders (name, quantity, image_name, image_sha256, "
                "settings, state, created, changed) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, order.name);
    sqlite3_bind_int64(stmt.get(), 2, order.quantity);
    BindText(stmt.get(), 3, order.image_name);
    BindText(stmt.get(), 4, order.image_sha256);
    BindText(stmt.get(), 5, order.settings);
    BindText(stmt.get(), 6, order.state);
    BindText(stmt.get(), 7, UtcText(std::chrono::system_clock::now()));
    if (!Step(stmt.get())) return Error(file_, db, "cannot write the order");
    existed = sqlite3_changes(db) == 0;
    return {};
  });
}

std::string OrderTable::ReadOrders(std::vector<OrderRow>& orders) const {
  orders.clear();
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithOrders) return {};
    Stmt stmt =
        Prepare(db, std::string("SELECT ") + kOrderColumns + " FROM orders o ORDER BY o.name");
    if (!stmt) return Error(file_, db, "cannot read");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) orders.push_back(OrderOf(stmt.get()));
    return rc == SQLITE_DONE ? std::string() : Error(file_, db, "cannot read");
  });
}

std::string OrderTable::SetOrderState(const std::string& name, const std::string& state,
                                      bool& found) const {
  found = false;
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt stmt = Prepare(db, "UPDATE orders SET state = ?2, changed = ?3 WHERE name = ?1");
    if (!stmt) return Error(file_, db, "cannot write");
    BindText(stmt.get(), 1, name);
    BindText(stmt.get(), 2, state);
    BindText(stmt.get(), 3, UtcText(std::chrono::system_clock::now()));
    if (!Step(stmt.get())) return Error(file_, db, "cannot write the order");
    // SQLite counts the rows the WHERE clause matched, even when the new state equals the old one,
    // so closing a closed order still reports it as found.
    found = sqlite3_changes(db) > 0;
    return {};
  });
}

std::string OrderTable::TakePlace(const HeldPlace& place, PlaceAnswer& answer,
                                  OrderRow& order) const {
  answer = PlaceAnswer::kUnknown;
  order = {};
  // One write transaction: no other process of the folder counts or takes meanwhile.
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    Stmt read =
        Prepare(db, std::string("SELECT ") + kOrderColumns + " FROM orders o WHERE o.name = ?1");
    if (!read) return Error(file_, db, "cannot read");
    BindText(read.get(), 1, place.work_order);
    const int rc = sqlite3_step(read.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return Error(file_, db, "cannot read");
    order = OrderOf(read.get());
    answer = PlaceIn(order);
    if (answer != PlaceAnswer::kTaken) return {};
    if (auto error = InsertPlace(file_, db, place); !error.empty()) {
      answer = PlaceAnswer::kUnknown;
      return error;
    }
    ++order.taken;
    return {};
  });
}

// Unlike TakePlace, this looks at neither the order's state nor its quantity, and the order need
// not be in this folder's table.
std::string OrderTable::NotePlace(const HeldPlace& place) const {
  return WriteUpToDate(file_, [&](sqlite3* db) { return InsertPlace(file_, db, place); });
}

// A settled place counts as known just like a held one, since the query does not look at the
// state.
std::string OrderTable::KnowsPlace(const std::string& job_uid, bool& known) const {
  known = false;
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithOrders) return {};
    Stmt stmt = Prepare(db, "SELECT 1 FROM order_places WHERE job_uid = ?1");
    if (!stmt) return Error(file_, db, "cannot read");
    BindText(stmt.get(), 1, job_uid);
    const int rc = sqlite3_step(stmt.get());
    known = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? std::string() : Error(file_, db, "cannot read");
  });
}

// For settling a place in a transaction of its own. The file is migrated first, so the version
// check in SettlePlaceIn finds the table there.
std::string OrderTable::SettlePlace(const std::string& job_uid, const std::string& state) const {
  return WriteUpToDate(file_,
                       [&](sqlite3* db) { return SettlePlaceIn(file_, db, job_uid, state); });
}

std::string OrderTable::HeldPlaces(std::vector<HeldPlace>& places) const {
  places.clear();
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithOrders) return {};
    Stmt stmt = Prepare(db,
                        "SELECT job_uid, work_order, station, owner FROM order_places WHERE "
                        "state = 'taken' ORDER BY taken");
    if (!stmt) return Error(file_, db, "cannot read");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      places.push_back(
          {ColumnText(stmt.get(), 0).value_or(""), ColumnText(stmt.get(), 1).value_or(""),
           ColumnText(stmt.get(), 2).value_or(""), ColumnText(stmt.get(), 3).value_or("")});
    }
    return rc == SQLITE_DONE ? std::string() : Error(file_, db, "cannot read");
  });
}

}  // namespace quellmark

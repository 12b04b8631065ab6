#include "record/folder/OrderTable.h"

#include <chrono>

#include "record/StationName.h"
#include "record/Tables.h"
#include "record/folder/InTransaction.h"
#include "record/folder/Schema.h"

namespace quellmark {

using namespace folder;

namespace {

// The orders' columns and their places counted, as the file's schema has them.
std::string SelectOrders(sqlite3* db) {
  return "SELECT " + OrderSelect("order_places", UserVersion(db) >= kSchemaWithOrderIds) +
         " FROM orders o";
}

// A held place for `place.job_uid`; one that is there already stays as it is.
std::string InsertPlace(const std::filesystem::path& file, sqlite3* db, const HeldPlace& place) {
  Stmt stmt = Prepare(db, std::string("INSERT OR IGNORE INTO order_places (") + kPlaceColumns +
                              ", state, taken) VALUES (?1, ?2, ?3, ?4, " +
                              SqlLiteral(kPlaceTaken) + ", ?5)");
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
                      "state = " + SqlLiteral(kPlaceTaken));
  if (!stmt) return Error(file, db, "cannot write");
  BindText(stmt.get(), 1, job_uid);
  BindText(stmt.get(), 2, state);
  BindText(stmt.get(), 3, UtcText(std::chrono::system_clock::now()));
  return Step(stmt.get()) ? "" : Error(file, db, "cannot write the order's place");
}

std::string OrderTable::AddOrder(const OrderRow& order, bool& existed) const {
  existed = false;
  return WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    std::string marks;
    for (std::size_t i = 1; i <= std::size(kOrderColumns); ++i) {
      marks += (i > 1 ? ", ?" : "?") + std::to_string(i);
    }
    Stmt stmt = Prepare(db, "INSERT OR IGNORE INTO orders (" + ColumnList(kOrderColumns) +
                                ") VALUES (" + marks + ")");
    if (!stmt) return Error(file_, db, "cannot write");
    OrderRow made = order;
    made.created = made.changed = UtcText(std::chrono::system_clock::now());
    const RecordValues values = OrderValuesOf(made);
    for (std::size_t i = 0; i < values.size(); ++i) {
      BindValue(stmt.get(), static_cast<int>(i + 1), kOrderColumns[i].type, values[i]);
    }
    if (!Step(stmt.get())) return Error(file_, db, "cannot write the order");
    existed = sqlite3_changes(db) == 0;
    return {};
  });
}

std::string OrderTable::ReadOrders(std::vector<OrderRow>& orders) const {
  orders.clear();
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithOrders) return {};
    Stmt stmt = Prepare(db, SelectOrders(db) + " ORDER BY o.name");
    if (!stmt) return Error(file_, db, "cannot read");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      orders.push_back(OrderFromValues(RowValues(stmt.get())));
    }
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
    Stmt read = Prepare(db, SelectOrders(db) + " WHERE o.name = ?1");
    if (!read) return Error(file_, db, "cannot read");
    BindText(read.get(), 1, place.work_order);
    const int rc = sqlite3_step(read.get());
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return Error(file_, db, "cannot read");
    order = OrderFromValues(RowValues(read.get()));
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

std::string OrderTable::NotePlace(const HeldPlace& place) const {
  return WriteUpToDate(file_, [&](sqlite3* db) { return InsertPlace(file_, db, place); });
}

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

std::string OrderTable::SettlePlace(const std::string& job_uid, const std::string& state) const {
  return WriteUpToDate(file_,
                       [&](sqlite3* db) { return SettlePlaceIn(file_, db, job_uid, state); });
}

std::string OrderTable::HeldPlaces(std::vector<HeldPlace>& places) const {
  places.clear();
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithOrders) return {};
    Stmt stmt = Prepare(db, std::string("SELECT ") + kPlaceColumns +
                                " FROM order_places WHERE state = " + SqlLiteral(kPlaceTaken) +
                                " ORDER BY taken");
    if (!stmt) return Error(file_, db, "cannot read");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      places.push_back(PlaceFromValues(RowValues(stmt.get())));
    }
    return rc == SQLITE_DONE ? std::string() : Error(file_, db, "cannot read");
  });
}

std::string OrderTable::AllPlaces(std::vector<NotedPlace>& places) const {
  places.clear();
  return ReadIfThere(file_, [&](sqlite3* db) -> std::string {
    if (UserVersion(db) < kSchemaWithOrders) return {};
    Stmt stmt = Prepare(db, std::string("SELECT ") + kPlaceColumns +
                                ", state, taken, COALESCE(settled, '') FROM order_places ORDER BY "
                                "taken");
    if (!stmt) return Error(file_, db, "cannot read");
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      const RecordValues values = RowValues(stmt.get());
      places.push_back({PlaceFromValues(values), values[4].value_or(""), values[5].value_or(""),
                        values[6].value_or("")});
    }
    return rc == SQLITE_DONE ? std::string() : Error(file_, db, "cannot read");
  });
}

}  // namespace quellmark

// Work orders: the rules every front end follows, decided here once. An order names how many
// green boards it wants, the image they get (its SHA-256) and their configuration values. A job
// on an order takes its place in the order before its board is touched, with the image read for
// it checked against the order's; the order's values are what the board receives, whatever the
// form holds; the place is settled when the job ends (green, or given back). Where orders are
// kept is an OrderBook: the folder's record, or the line's database on a line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "jobs/production/Form.h"
#include "record/OrderTypes.h"
#include "record/ProductionRecord.h"
#include "record/Store.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

class FirmwareUploader;

// The configuration values an order may set, by settings key (those a job writes; the
// identifier is the counter's).
using OrderValues = std::map<std::string, std::int64_t>;

// Why `name` cannot name an order; empty when it can: 1 to 64 characters of letters, digits and
// "-_./".
std::string OrderNameProblem(const std::string& name);
// The operator's name as typed or scanned from a badge (a scanner types it and presses Enter):
// `name` is the text without the blanks and line ends around it; empty when it may name the
// operator, else why not (empty, longer than 64 characters, control characters).
std::string OperatorNameProblem(const std::string& typed, std::string& name);
// Checks `typed` ("key" -> text as typed) and fills `values`: each a key an order may set, in
// plain decimal digits, that the form's own rule takes for a board (ranges, refusals naming the
// field). Empty when every value may go to a board, else why not.
std::string OrderValuesProblem(const std::vector<std::pair<std::string, std::string>>& typed,
                               OrderValues& values);
// The values as an order keeps them ("filter=3,tank_height=1200"), and back: the same rule as
// OrderValuesProblem, so that what is kept but no board would take is refused, never taken for
// another number or passed over. Empty when `text` holds values that may go to a board.
std::string OrderValuesText(const OrderValues& values);
std::string ParseOrderValues(const std::string& text, OrderValues& values);
// Puts the order's values into `values` (what the board receives).
void ApplyOrderValues(const OrderValues& order, BoardValues& values);
// The order's values as a form shows them: its fields hold them, whatever was typed.
void ShowOrderValues(const OrderValues& order, FormFields& form);
// "WO-4711 is complete: 500 of 500", or how far it is ("WO-4711: 12 of 500, 2 in progress").
std::string OrderCountText(const OrderRow& order);

class OrderBook;

// Why a job may not work on the order (unknown, closed, complete), in the words every front end
// shows: "WO-4711 is complete: 500 of 500".
std::string OrderRefusal(PlaceAnswer answer, const OrderRow& order, const std::string& name);
// Why no job may start on `order` as it was read (closed, complete); empty when one may.
std::string OrderWantsNoBoard(const OrderRow& order);
// The order `name` as it stands (its places counted); empty when found, else why not.
std::string ReadOrder(OrderBook& orders, const std::string& name, OrderRow& order);
// The order `name` as it stands, for a front end about to work on it (places that killed
// processes left held are settled first); empty when jobs may start on it, else why not.
// `unreadable`, when given, tells that the order could not be read (a store that cannot be
// reached) rather than that it wants no board.
std::string OrderToWorkOn(OrderBook& orders, const std::string& name, OrderRow& order,
                          bool* unreadable = nullptr);

// Where a folder's orders are kept (its store: the line's database on a line, else its record),
// and the rules of taking and settling places there. On a line, the folder's record notes each
// place before the line is asked for it, so that a place a killed process left held on the line
// is settled by its own folder (and by no other folder of the same station).
class OrderBook {
 public:
  OrderBook(Store& store, const ProductionRecord& record, std::string station)
      : store_(store), record_(record), station_(std::move(station)) {}

  std::string Add(const OrderRow& order, bool& existed) { return store_.AddOrder(order, existed); }
  std::string Read(std::vector<OrderRow>& orders) { return store_.ReadOrders(orders); }
  std::string SetState(const std::string& name, const std::string& state, bool& found) {
    return store_.SetOrderState(name, state, found);
  }
  // Takes a place (Store::TakePlace). Places whose settling did not go through are settled
  // again first: while one is kept, no place is taken. Its error is in the operator's words;
  // TakeDetail then holds the store's own, for the event log.
  std::string Take(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order);
  std::string TakeDetail();
  // Settles the place of a job: `green` (its row is written), or given back. One that cannot be
  // settled now is kept and settled again before the next take.
  void Settle(const std::string& job_uid, bool green);
  // Settles the places whose settling did not go through (Settle), now: empty when none is left,
  // else why not (they are settled again before the next take, or by the next start).
  std::string SettleKept();
  // Places left held by processes of this computer that no longer run (killed in a job): each
  // is green when the folder's record holds a green row of its job, else given back. Empty when
  // all were settled, else why not.
  std::string SettleLeftBehind();

 private:
  std::string SettlePlace(const std::string& job_uid, const std::string& state);
  std::string HeldPlaces(std::vector<HeldPlace>& places);
  // `error` of the store in the operator's words, its own kept for TakeDetail.
  std::string Said(std::string error);

  Store& store_;
  const ProductionRecord& record_;
  std::string station_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> kept_;  // job uid, state
  std::mutex detail_mutex_;
  std::string detail_;
};

}  // namespace quellmark

// The line's work orders (quellmark_orders) and each job's place in its order
// (quellmark_order_places), as the folder's OrderTable keeps them; the line's places are those
// of a station for HeldPlaces.
#pragma once

#include <string>
#include <vector>

#include "record/OrderTypes.h"
#include "record/line/LineSession.h"

namespace quellmark {
namespace line {
struct Param;
}

class LineOrders : public virtual LineSession {
 public:
  explicit LineOrders(std::string connection, bool streams = true)
      : LineSession(std::move(connection), streams) {}

  // As Store's of the same names.
  std::string AddOrder(const OrderRow& order, bool& existed);
  std::string ReadOrders(std::vector<OrderRow>& orders);
  std::string SetOrderState(const std::string& name, const std::string& state, bool& found);
  std::string TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order);
  std::string SettlePlace(const std::string& job_uid, const std::string& state);
  std::string HeldPlaces(const std::string& station, std::vector<HeldPlace>& places);
  // A place a folder noted, given back to a line that lost it (a restore): added when the line
  // has none for its job, settled as the folder settled it when the line still holds it.
  std::string RestorePlace(const NotedPlace& noted);

 private:
  // Moves one place of the orders that `order_condition` names (a condition on quellmark_orders,
  // with its parameters) from state `from` to state `to` in the counts on their rows (either
  // empty: a place that comes or goes); `settled` (UTC, or empty) may be the newest settling.
  static std::string CountPlaces(line::Connection& c, const std::string& order_condition,
                                 const std::vector<line::Param>& condition_params,
                                 const std::string& from, const std::string& to,
                                 const std::string& settled);
};

}  // namespace quellmark

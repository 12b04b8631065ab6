// The folder's work orders (without a line): the orders themselves, and each job's place in its
// order. Taking a place and counting the order's places are one transaction, so that two
// processes of the folder never take the last place twice. A job's place is settled with its
// row, in the row's own transaction (ProductionRecord::AddRowAndSettleSent).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "record/OrderTypes.h"
#include "record/folder/RecordFile.h"

namespace quellmark {

class OrderTable : public virtual RecordFile {
 public:
  explicit OrderTable(std::filesystem::path file = kRecordFileName) : RecordFile(std::move(file)) {}

  // Adds `order`; `existed` when one of its name is there already (nothing is changed then).
  std::string AddOrder(const OrderRow& order, bool& existed) const;
  // Every order with its places counted, by name. A reader.
  std::string ReadOrders(std::vector<OrderRow>& orders) const;
  // Opens or closes the order `name`; `found` is false when there is none.
  std::string SetOrderState(const std::string& name, const std::string& state, bool& found) const;
  // Takes a place in `place.work_order` for `place.job_uid`, when the order is open and its
  // green and held places are fewer than its quantity. `order` is the order as it stood.
  std::string TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) const;
  // Notes the place a job of this folder is about to ask the line for, before it asks: a line's
  // place that this folder knows is this folder's to settle.
  std::string NotePlace(const HeldPlace& place) const;
  // Whether this folder noted or took the place of `job_uid`.
  std::string KnowsPlace(const std::string& job_uid, bool& known) const;
  // Settles the place of `job_uid` (kPlaceGreen or kPlaceGivenBack); a place settled before
  // stays as it is.
  std::string SettlePlace(const std::string& job_uid, const std::string& state) const;
  // The places still held (kPlaceTaken).
  std::string HeldPlaces(std::vector<HeldPlace>& places) const;
  // Every place the folder noted or took, in the order they were taken.
  std::string AllPlaces(std::vector<NotedPlace>& places) const;
};

}  // namespace quellmark

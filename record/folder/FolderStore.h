// The folder's record as the store of a folder without a line (record/Store).
#pragma once

#include "record/ProductionRecord.h"
#include "record/Store.h"

namespace quellmark {

// Answers the Store interface by handing calls on to one ProductionRecord and returning its error
// text unchanged. HoldersOf, LatestRates and FailureWords are not overridden, so the base's
// answers hold: no stations, rates of 0 and no words of its own.
class FolderStore : public Store {
 public:
  explicit FolderStore(const ProductionRecord& record) : record_(record) {}

  bool shared() const override { return false; }
  std::string Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                   const RowSink& row) override {
    return record_.Scan(filter, columns, row);
  }
  std::string ReadGaps(const RecordFilter& filter, std::vector<LineGap>& gaps) override {
    return record_.ReadGaps(filter, gaps);
  }
  std::string PutStations(const StationStates& states) override {
    return record_.PutStations(states);
  }
  std::string ReadStations(StationStates& states) override { return record_.ReadStations(states); }
  std::string AddOrder(const OrderRow& order, bool& existed) override {
    return record_.AddOrder(order, existed);
  }
  std::string ReadOrders(std::vector<OrderRow>& orders) override {
    return record_.ReadOrders(orders);
  }
  std::string SetOrderState(const std::string& name, const std::string& state,
                            bool& found) override {
    return record_.SetOrderState(name, state, found);
  }
  // The record fills both answer and order; nothing is decided here.
  std::string TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) override {
    return record_.TakePlace(place, answer, order);
  }
  // A place settled before keeps its state, as the interface asks; that rule is left to the
  // record.
  std::string SettlePlace(const std::string& job_uid, const std::string& state) override {
    return record_.SettlePlace(job_uid, state);
  }
  // Every place the folder holds is its own station's.
  std::string HeldPlaces(const std::string&, std::vector<HeldPlace>& places) override {
    return record_.HeldPlaces(places);
  }

 private:
  // Held by reference and not owned: the record has to outlive this store. Being const, it takes
  // even the writes through const methods.
  const ProductionRecord& record_;
};

}  // namespace quellmark

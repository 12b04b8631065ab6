// Where a folder's rows are read and its stations, orders and places are kept: the folder's own
// record, or the line's database that every bench of a line shares. Which one is chosen once,
// when the folder is opened (jobs/Folder); no reader or front end chooses again. The rows
// themselves are always written into the folder's record first, which sends them on to the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/JobRecord.h"
#include "record/OrderTypes.h"
#include "record/RecordQuery.h"
#include "record/StationState.h"

namespace quellmark {

class Store {
 public:
  virtual ~Store() = default;

  // True for the line's database: what it holds is shared by every bench of the line.
  virtual bool shared() const = 0;
  // What the last failure means in the operator's words, where the error's own words are not
  // theirs (a driver's, naming its server and port); empty when the error says it.
  virtual std::string FailureWords() const { return {}; }

  // The rows of `filter`, handed to `row` one at a time in the one order of every scan;
  // `columns` names their values. Empty on success, else why not.
  virtual std::string Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                           const RowSink& row) = 0;
  // The gaps that answer `filter` (GapAnswers): identifiers on no row, noted beside the rows (the
  // rest of a block, an identifier not sent, a bench written off), in the order they were noted.
  virtual std::string ReadGaps(const RecordFilter& filter, std::vector<LineGap>& gaps) = 0;
  // The stations the line gave a block holding `id` to (one, unless a restore gave it twice);
  // none for a folder's own record, whose readers know every job of its own. An identifier that
  // no row or gap names yet may be in a job of such a station now.
  virtual std::string HoldersOf(std::int64_t id, std::vector<std::string>& stations) {
    (void)id;
    stations.clear();
    return {};
  }
  // Where the boot loaders and firmware of the latest green boards of `work_order` (of any order
  // when empty) answered, for a bench with no memory of its own; 0 where none is known. The
  // folder's own record keeps that by port (ProductionRecord::LastRates) and gives none here.
  virtual std::string LatestRates(const std::string& work_order, std::int32_t& boot_rate,
                                  std::int32_t& firmware_rate) {
    (void)work_order;
    boot_rate = firmware_rate = 0;
    return {};
  }
  // The rows of `filter` at once.
  std::string Read(const RecordFilter& filter, RecordTable& table);

  // What each port is doing now: one state per station and port, replaced by each write; the
  // states of several ports written at once.
  virtual std::string PutStations(const StationStates& states) = 0;
  std::string PutStation(const StationState& state) { return PutStations({state}); }
  virtual std::string ReadStations(StationStates& states) = 0;

  // Work orders, and each job's place in its order.
  virtual std::string AddOrder(const OrderRow& order, bool& existed) = 0;
  // Every order with its places counted, by name.
  virtual std::string ReadOrders(std::vector<OrderRow>& orders) = 0;
  virtual std::string SetOrderState(const std::string& name, const std::string& state,
                                    bool& found) = 0;
  // Takes a place in `place.work_order` when the order is open and its green and held places
  // are fewer than its quantity (PlaceIn), counting and taking in one transaction; `order` is
  // the order as it stood.
  virtual std::string TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) = 0;
  // Settles the place of `job_uid` (kPlaceGreen or kPlaceGivenBack); one settled before stays.
  virtual std::string SettlePlace(const std::string& job_uid, const std::string& state) = 0;
  // The places still held that `station` took.
  virtual std::string HeldPlaces(const std::string& station, std::vector<HeldPlace>& places) = 0;
};

inline std::string Store::Read(const RecordFilter& filter, RecordTable& table) {
  table = {};
  return Scan(filter, table.columns,
              [&table](RecordRow& row) { table.rows.push_back(std::move(row)); });
}

}  // namespace quellmark

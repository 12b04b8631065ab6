// The line's database: one identifier counter and one production record for every bench of a
// line, on a server reached through ODBC (the wide functions). The tool creates and updates its
// tables (a version table says which schema they follow). The SQL stays plain enough for any
// server with an ODBC driver; PostgreSQL is the one tested. Every call may be made from any
// thread; a call that fails closes the connection, and the next one connects again.
//
// Its rooms, each a view of the same session (record/line/), as record/folder/ keeps the
// folder's record:
//   LineSession, Odbc, LineSchema  the connection and its lock; ODBC; the tables of each version
//   LineCounter                    the counter and the blocks it gives
//   LineJobRows                    rows, gaps and scans
//   LineStations                   what each port is doing now
//   LineOrders                     work orders and their places
//   LineRecovery                   who the line is, halting it, its recovery and write-offs
// LineDatabase is all of them at once, and the store of a folder on a line (record/Store).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/Store.h"
#include "record/line/LineCounter.h"
#include "record/line/LineJobRows.h"
#include "record/line/LineOrders.h"
#include "record/line/LineRecovery.h"
#include "record/line/LineSession.h"
#include "record/line/LineStations.h"

namespace quellmark {

class LineDatabase : public Store,
                     public LineCounter,
                     public LineJobRows,
                     public LineStations,
                     public LineOrders,
                     public LineRecovery {
 public:
  explicit LineDatabase(std::string connection, bool streams = true)
      : LineSession(connection, streams),
        LineCounter(connection, streams),
        LineJobRows(connection, streams),
        LineStations(connection, streams),
        LineOrders(connection, streams),
        LineRecovery(connection, streams) {}

  // The store of a folder on a line: the line's rows, gaps, stations, orders and places.
  bool shared() const override { return true; }
  std::string FailureWords() const override { return LastFailureWords(); }
  std::string ReadGaps(const RecordFilter& filter, std::vector<LineGap>& gaps) override {
    return LineJobRows::ReadGaps(filter, gaps);
  }
  std::string Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                   const RowSink& row) override {
    return LineJobRows::Scan(filter, columns, row);
  }
  std::string HoldersOf(std::int64_t id, std::vector<std::string>& stations) override {
    return LineJobRows::HoldersOf(id, stations);
  }
  std::string LatestRates(const std::string& work_order, std::int32_t& boot_rate,
                          std::int32_t& firmware_rate) override {
    return LineJobRows::LatestRates(work_order, boot_rate, firmware_rate);
  }
  std::string PutStations(const StationStates& states) override {
    return LineStations::PutStations(states);
  }
  std::string ReadStations(StationStates& states) override {
    return LineStations::ReadStations(states);
  }
  std::string AddOrder(const OrderRow& order, bool& existed) override {
    return LineOrders::AddOrder(order, existed);
  }
  std::string ReadOrders(std::vector<OrderRow>& orders) override {
    return LineOrders::ReadOrders(orders);
  }
  std::string SetOrderState(const std::string& name, const std::string& state,
                            bool& found) override {
    return LineOrders::SetOrderState(name, state, found);
  }
  std::string TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) override {
    return LineOrders::TakePlace(place, answer, order);
  }
  std::string SettlePlace(const std::string& job_uid, const std::string& state) override {
    return LineOrders::SettlePlace(job_uid, state);
  }
  std::string HeldPlaces(const std::string& station, std::vector<HeldPlace>& places) override {
    return LineOrders::HeldPlaces(station, places);
  }
};

}  // namespace quellmark

// The line's database: one identifier counter and one production record for every bench of a
// line, on a server reached through ODBC (the wide functions). The tool creates and updates its
// tables (a version table says which schema they follow). The SQL stays plain enough for any
// server with an ODBC driver; PostgreSQL is the one tested. Every call may be made from any
// thread; a call that fails closes the connection, and the next one connects again.
//
// Beside it in record/line/, as record/folder/ keeps the folder's record: Odbc (the connection,
// UTF-16, statements, diagnostics) and LineSchema (the tables of each version); its operations, a
// file each by concern: Counter (the counter and its blocks), JobRows (rows, gaps and scans),
// StationTable (what each port is doing now), Orders (work orders and their places); connecting
// is LineDatabase.cpp. It is the store of a folder on a line (record/Store).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "record/JobRecord.h"
#include "record/LineTypes.h"
#include "record/OrderTypes.h"
#include "record/StationState.h"
#include "record/Store.h"
#include "record/line/LineSchema.h"

namespace quellmark {

class LineDatabase : public Store {
 public:
  // `connection`: an ODBC connection string ("DSN=quellmark_line"), without a password. With
  // `streams`, a scan's rows come through a cursor a thousand at a time (an export of a million
  // rows in flat memory); without, each result comes whole (a bench reads a row or a few, and
  // saves the cursor's statements).
  explicit LineDatabase(std::string connection, bool streams = true);
  ~LineDatabase() override;
  LineDatabase(const LineDatabase&) = delete;
  LineDatabase& operator=(const LineDatabase&) = delete;

  // Connects when not connected. With `update`, a line without tables (or with older ones) gets
  // them brought up to date; without, that is reported and nothing is changed (the readers:
  // Read, NextIdentifier). The counter is seeded only on purpose (Seed), so that no identifier
  // below those in use is handed out. Each returns empty on success, else why not.
  std::string Connect(bool update = true);
  // The schema version found (0 before a successful Connect).
  int schema_version() const;
  // Lets this connection make the line's tables on a server without them: line init and line
  // recover only. Everyone else finds such a server an error, never a new line.
  void AllowCreation();
  // False when the last connection could not reach the server at all (rather than finding it
  // wrong).
  bool reached() const;
  // What the last failure means, in the operator's words (for a row, a tile, the page): "the
  // line's server cannot be reached", "the line's server did not answer in time" (its statement
  // or lock time-out, a deadlock), else "the line's database refused it". The driver's own words,
  // which may name the server and its port, belong in the event log.
  std::string FailureWords() const override;

  // Who the line is (record/line/LineSchema's quellmark_line) and where its counter stands.
  struct Identity {
    std::string identity;
    std::string halted;     // why a bench stopped the line; empty while it runs
    std::int64_t next = -1;  // the counter's next identifier; -1 before it is seeded
    // The station asked about in the line's last recovery (Recover): kRecoveryWaiting,
    // kRecoveryDone, kRecoveryWrittenOff, or empty when that recovery did not wait for it.
    std::string recovery;
    // The stations that recovery still waits for, by name.
    std::vector<std::string> waiting;
  };
  // With `station`, its part in the line's recovery too.
  std::string ReadIdentity(Identity& line, const std::string& station = {});
  // Stops every bench of the line from taking identifiers, saying why (the first reason stays).
  std::string Halt(const std::string& why);
  // Halts the line, saying why, until `station` has recovered (or is written off): it holds
  // identifiers the line has no record of. On a server that went back in time since the line's
  // last recovery, every station the line knows is awaited too (Recover).
  std::string Await(const std::string& station, const std::string& why);

  // The way back after the server went back in time (Recovery.cpp). The first recovery of a
  // halted line (or of one whose server is not the one that handed out its identifiers) waits
  // for every station the line knows (its blocks and ports) as well as `station`: the line stays
  // halted, handing out nothing, until each has recovered or is written off (WriteOff). Each
  // Recover moves the counter above `highest` (seeding it when it has none) and notes `station`
  // as recovered, and gives the line back the folder's `block` when it lost it. `line` tells the
  // result; its `waiting` names who the line still waits for.
  std::string Recover(const std::string& station, std::int64_t highest, const LineBlock& block,
                      Identity& line);
  // What writing a station off did.
  struct WrittenOff {
    std::vector<LineGap> gaps;  // its identifiers on no row and in no gap, made gaps
    int places = 0;             // its held places in orders, given back
    bool awaited = false;       // the line's recovery was waiting for it
    std::int64_t skipped = 0;   // identifiers the counter skipped (`above`)
    Identity line;              // the line after it
  };
  // Why a written-off station's identifiers are gaps: its record was lost, or it was written off
  // while a recovery of the line waited for it.
  struct WriteOffReasons {
    std::string lost;
    std::string awaited;
  };
  // A bench that cannot come back (its record lost, its PC replaced, renamed), by its station
  // name: every identifier of the blocks the line gave it that is on no row and in no gap becomes
  // a gap with the reason of `reasons` that applies, its blocks cannot be claimed again, and the places it holds in orders
  // are given back. A recovery waiting for it waits no longer; `above` (>= 0) moves the counter
  // past identifiers the station may have taken that the line has no record of, as a gap.
  std::string WriteOff(const std::string& station, const WriteOffReasons& reasons,
                       std::int64_t above, WrittenOff& result);
  // Whether the line has a record of `id`: a block it gave, or a gap, covers it.
  std::string BlockCovers(std::int64_t id, bool& covered);

  // The counter (LineCounter.cpp).
  // Seeds the line's counter at `first` when it has none yet. `seeded` tells whether it did;
  // a counter that stands already is left as it is.
  std::string Seed(std::int64_t first, bool& seeded);
  // Takes `size` identifiers from the line's counter in one transaction: first..last, held by
  // `holder`; fewer at the top of the range (last is 65535 at most).
  std::string ReserveBlock(const std::string& station, int size, const std::string& holder,
                           std::int64_t& first, std::int64_t& last);
  // Moves the block first..last from holder `from` to `to`; `claimed` is false when `from` does not
  // hold it (a copy of the folder claimed it first).
  std::string ClaimBlock(std::int64_t first, std::int64_t last, const std::string& from,
                         const std::string& to, bool& claimed);
  // The blocks the line gave to `holder`.
  std::string BlocksOf(const std::string& holder,
                       std::vector<std::pair<std::int64_t, std::int64_t>>& blocks);
  // The identifier the line's counter hands out next; -1 before it is seeded. A reader.
  std::string NextIdentifier(std::int64_t& next);
  // Whether a block the line hands out is on a standby before a bench uses it: `synchronous`
  // when the server commits only once a synchronous standby has it (PostgreSQL's
  // synchronous_standby_names and synchronous_commit); `known` false for a server whose
  // replication is not read here. A reader.
  std::string Replication(bool& known, bool& synchronous);

  // Rows and gaps (LineRows.cpp).
  // Adds a row of the record, by kRecordColumns; a row that is there already (same uid) counts as
  // added, so that a row sent again arrives once. `refused` tells that the server refused the row
  // itself (sending it again cannot help), not the connection.
  std::string AddRow(const RecordValues& values, bool* refused = nullptr);
  // Adds a gap, once by its uid.
  std::string AddGap(const LineGap& gap, bool* refused = nullptr);
  // The store of a folder on a line (record/Store): the line's rows, gaps, stations, orders and
  // places.
  bool shared() const override { return true; }
  std::string ReadGaps(const RecordFilter& filter, std::vector<LineGap>& gaps) override;
  std::string Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                   const RowSink& row) override;
  std::string HoldersOf(std::int64_t id, std::vector<std::string>& stations) override;
  std::string LatestRates(const std::string& work_order, std::int32_t& boot_rate,
                          std::int32_t& firmware_rate) override;

  // Work orders and their places (Orders.cpp), as the folder's OrderTable keeps them; the
  // line's places are those of `station` for HeldPlaces.
  std::string AddOrder(const OrderRow& order, bool& existed) override;
  std::string ReadOrders(std::vector<OrderRow>& orders) override;
  std::string SetOrderState(const std::string& name, const std::string& state,
                            bool& found) override;
  std::string TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) override;
  std::string SettlePlace(const std::string& job_uid, const std::string& state) override;
  std::string HeldPlaces(const std::string& station, std::vector<HeldPlace>& places) override;
  // A place a folder noted, given back to a line that lost it (a restore): added when the line
  // has none for its job, settled as the folder settled it when the line still holds it.
  std::string RestorePlace(const NotedPlace& noted);

  // What the line's ports are doing now (StationTable.cpp).
  std::string PutStations(const StationStates& states) override;
  std::string ReadStations(StationStates& states) override;

 private:
  // Moves one place of the orders that `order_condition` names (a condition on quellmark_orders,
  // with its parameters) from state `from` to state `to` in the counts on their rows (either
  // empty: a place that comes or goes); `settled` (UTC, or empty) may be the newest settling.
  static std::string CountPlaces(line::Connection& c, const std::string& order_condition,
                                 const std::vector<line::Param>& condition_params,
                                 const std::string& from, const std::string& to,
                                 const std::string& settled);
  // After a scan's rows: the jobs of benches gone silent in them, with an identifier that no row
  // or gap accounts for yet (UnendedJob).
  std::string LeftBySilentBenches(const RecordFilter& filter,
                                  const std::vector<std::string>& columns, const RowSink& sink);
  std::string ConnectLocked(bool update = true);
  void Disconnect();

  std::string connection_;
  bool streams_;
  mutable std::mutex mutex_;
  std::unique_ptr<line::Connection> h_;
  int schema_version_ = 0;
  bool may_create_ = false;  // AllowCreation
  bool reached_ = true;
  std::string last_state_;  // of the connection given up last (Disconnect)
};

}  // namespace quellmark

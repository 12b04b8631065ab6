// What the line's web page shows, computed from the record's rows (the folder's record, or the
// line's database through the same query): the answers of its JSON API and its CSV export, as
// plain functions of a request, without the network. Nothing here writes anywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "record/OrderTypes.h"
#include "record/RecordQuery.h"
#include "record/StationState.h"

namespace quellmark::web {

// Where the rows come from: ProductionRecord::Scan or LineDatabase::Scan.
using RowScan = std::function<std::string(const RecordFilter& filter,
                                          std::vector<std::string>& columns, const RowSink& row)>;
// Where what the ports do now comes from: ReadStations of the same place.
using StationRead = std::function<std::string(StationStates& states)>;

// Where the identifiers on no row come from: ReadGaps of the same place.
using GapRead = std::function<std::string(const RecordFilter& filter, std::vector<LineGap>& gaps)>;

// Where the work orders come from: ReadOrders of the same place.
using OrderList = std::function<std::string(std::vector<OrderRow>& orders)>;

// What the page reads.
struct Source {
  RowScan scan;
  StationRead stations;
  OrderList orders = nullptr;
  GapRead gaps = nullptr;
  // The stations the line gave an identifier's block to (Store::HoldersOf), for a board no row
  // names yet.
  std::function<std::string(std::int64_t id, std::vector<std::string>& stations)> holders =
      nullptr;
  // Where the CSV export reads, when not `scan`: a connection of its own, so that a long export
  // read slowly holds up no other answer.
  RowScan export_scan = nullptr;
  // What is served, as the server's start says it: "the line's page", "this folder's record".
  std::string name = "the line's page";
};

struct Response {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  // A long answer (the CSV export) is written piece by piece instead of `body`: `stream` hands
  // each piece to `write` and returns an error text when the rows could not be read to the end.
  using Write = std::function<void(const std::string& piece)>;
  std::function<std::string(const Write& write)> stream;
};

// The longest query string answered; a longer one is refused (414).
inline constexpr std::size_t kMaxQueryBytes = 2048;

// The answer to GET `path` with the query's parameters (decoded). `now` is the moment the page's
// times are measured from; `signed_in`: the viewer signed in (the page offers to sign out).
// Unknown paths: 404; bad parameters: 400; a record that cannot be read: 503 with a text that
// names no connection detail.
Response Answer(const std::string& path, const std::multimap<std::string, std::string>& params,
                const Source& source, std::chrono::system_clock::time_point now,
                bool signed_in = false);

// A JSON string literal of `text` (quotes, backslashes and control characters escaped; "<" too,
// so that no text can close a script element).
std::string JsonString(const std::string& text);

}  // namespace quellmark::web

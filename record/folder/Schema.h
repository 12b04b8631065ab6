// The folder record's schema: the tables and indexes of each version, and the one way a write
// reaches the file (WriteUpToDate), which brings an older file up to this program's version in
// the same transaction. Readers never come through here: they read the file as it is, and ask
// SchemaVersion which tables it has.
#pragma once

#include <filesystem>
#include <string>

#include "record/folder/RecordFile.h"
#include "record/folder/Session.h"

namespace quellmark {

namespace folder {

// Schema versions at which the tables came: a reader of an older file finds them missing.
inline constexpr int kSchemaWithLine = 2;      // line_block, line_gaps, jobs.line_state
inline constexpr int kSchemaWithLedger = 3;    // identifiers, line_requests, holder, line_error
inline constexpr int kSchemaWithStations = 5;  // stations
inline constexpr int kSchemaWithOwners = 6;  // owners of entries and blocks, home, moves, line_seen
inline constexpr int kSchemaWithOrders = 7;  // orders, order_places, jobs.work_order, operator_name
inline constexpr int kSchemaWithOrderIds = 8;  // orders.device_ids

// Runs `body` in a write transaction of its own on a file whose schema is up to date (created
// or brought up to date first, in the same transaction): committed when it returns empty.
std::string WriteUpToDate(const std::filesystem::path& file, const Body& body);

}  // namespace folder
}  // namespace quellmark

// Statements that run inside a write transaction another room has opened, so that what spans
// two tables (a row and its identifier, an identifier and the line's gap) is written at once.
// Each is defined in the room whose table it writes. Internal to record/folder.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "record/JobRecord.h"
#include "record/LineTypes.h"

namespace quellmark::folder {

// JobRows: inserts `row` (by kRecordColumns, waiting for the line when row.for_line).
std::string InsertJobRow(const std::filesystem::path& file, sqlite3* db, const JobRecord& row);
// JobRows: the columns a scan of `filter` reads from this file, as SQL; a column that an older
// file's jobs table does not have yet is read as NULL, as a writer would have added it.
std::string ScanColumnsIn(sqlite3* db, const RecordFilter& filter);
// IdentifierLedger: the job's identifier still "sending" (sent, not acknowledged) becomes a gap.
std::string SettleSending(const std::filesystem::path& file, sqlite3* db,
                          const std::string& job_uid, const std::string& reason,
                          const std::string& when);
// OrderTable: the place of `job_uid` in its order is settled as `state`, unless it was before.
std::string SettlePlaceIn(const std::filesystem::path& file, sqlite3* db,
                          const std::string& job_uid, const std::string& state);
// LineQueue: the folder's block (an empty one when there is none), its replacement, and a gap
// waiting for the line (once by its uid).
std::string LoadBlockIn(const std::filesystem::path& file, sqlite3* db, LineBlock& block);
std::string StoreBlockIn(const std::filesystem::path& file, sqlite3* db, const LineBlock& block);
std::string InsertGap(const std::filesystem::path& file, sqlite3* db, const LineGap& gap);

}  // namespace quellmark::folder

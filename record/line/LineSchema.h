// The line's schema: the tables of each version and how a connection brings them up to date
// (only a writer does; a reader finds older tables and says so). Also how the jobs' times are
// written, since schema 5 stores them as timestamps.
#pragma once

#include <string>
#include <string_view>

#include "record/line/Odbc.h"

namespace quellmark {

// The schema of the line's tables that this program writes.
inline constexpr int kLineSchemaVersion = 11;

namespace line {

// A time column of the line's jobs table as a parameter takes it: ISO 8601 text made a timestamp.
inline constexpr const char* kTimeParameter = "CAST(? AS TIMESTAMP WITH TIME ZONE)";
inline bool IsTimeColumn(std::string_view name) {
  return name == "started" || name == "ended";
}

// The server's time now, as the rows write times ("2026-12-16T07:05:09.042Z"; the session is in
// UTC): what a state of the line's ports is written at on PostgreSQL, so that the line judges
// silence by one clock, whatever each bench's says.
inline constexpr const char* kServerNowText =
    "to_char(clock_timestamp(), 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

// The column of quellmark_orders that counts an order's places in `state` (kPlaceGreen,
// kPlaceTaken, kPlaceGivenBack).
const char* PlaceCountColumn(const std::string& state);

// Reads the schema version of the line behind `connection` into `version`; with `update`, brings
// older tables up to this program's version first, and creates them where there are none when
// `create` allows it. Empty on success, else why not: a reader (without `update`) is told of
// tables that are missing or older, a newer schema is refused, and missing tables that may not be
// created are an error (a bench that worked on a line finds its server empty).
std::string BringUpToDate(Connection& connection, bool update, bool create, int& version);

// The facts of the server that a restore from a dump (the counter's table made anew), a recovery
// to an earlier point or a failover to a standby (a new timeline), or another cluster (its system
// identifier) change, read on `c`; empty for a server other than PostgreSQL. What a role may not
// read is "-".
std::string ServerFacts(Connection& c, std::string& facts);

}  // namespace line
}  // namespace quellmark

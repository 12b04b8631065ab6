// The line's database: one identifier counter and one production record for every bench of a
// line, on a server reached through ODBC (the wide functions). The tool creates and updates its
// tables (a version table says which schema they follow). The SQL stays plain enough for any
// server with an ODBC driver; PostgreSQL is the one tested. Every call may be made from any
// thread; a call that fails closes the connection, and the next one connects again.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "record/ProductionRecord.h"

namespace quellmark {

// The schema of the line's tables that this program writes.
inline constexpr int kLineSchemaVersion = 1;

class LineDatabase {
 public:
  // `connection`: an ODBC connection string ("DSN=quellmark_line"), without a password.
  explicit LineDatabase(std::string connection);
  ~LineDatabase();
  LineDatabase(const LineDatabase&) = delete;
  LineDatabase& operator=(const LineDatabase&) = delete;

  // Connects when not connected. With `seed`, a line without tables gets them, its counter
  // starting at `seed`; without, it is reported. Each returns empty on success, else why not.
  std::string Connect(std::optional<std::int64_t> seed);
  // The schema version found (0 before a successful Connect).
  int schema_version() const;

  // Takes `size` identifiers from the line's counter in one transaction: first..last.
  std::string ReserveBlock(const std::string& station, int size, std::int64_t& first,
                           std::int64_t& last);
  // Adds a row of the record, by kRecordColumns; a row that is there already (same uid) counts as
  // added, so that a row sent again arrives once.
  std::string AddRow(const RecordValues& values);
  // Adds a gap, once by its uid.
  std::string AddGap(const LineGap& gap);
  // The line's rows that pass `filter`, oldest end first, with the columns of kRecordColumns.
  std::string Read(const RecordFilter& filter, RecordTable& table);
  // The identifier the line's counter hands out next.
  std::string NextIdentifier(std::int64_t& next);

 private:
  struct Handles;
  std::string ConnectLocked(std::optional<std::int64_t> seed);
  void Disconnect();

  std::string connection_;
  mutable std::mutex mutex_;
  std::unique_ptr<Handles> h_;
  int schema_version_ = 0;
};

}  // namespace quellmark

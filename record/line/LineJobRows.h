// The line's rows and gaps (quellmark_jobs, quellmark_gaps): each added once by its uid, and
// scanned in the one order of every scan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/JobRecord.h"
#include "record/LineTypes.h"
#include "record/Store.h"
#include "record/line/LineSession.h"

namespace quellmark {

class LineJobRows : public virtual LineSession {
 public:
  explicit LineJobRows(std::string connection, bool streams = true)
      : LineSession(std::move(connection), streams) {}

  // Adds a row of the record, by kRecordColumns; a row that is there already (same uid) counts as
  // added, so that a row sent again arrives once. `refused` tells that the server refused the row
  // itself (sending it again cannot help), not the connection.
  std::string AddRow(const RecordValues& values, bool* refused = nullptr);
  // Adds a gap, once by its uid.
  std::string AddGap(const LineGap& gap, bool* refused = nullptr);
  // As Store's of the same names.
  std::string ReadGaps(const RecordFilter& filter, std::vector<LineGap>& gaps);
  std::string Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                   const RowSink& row);
  std::string HoldersOf(std::int64_t id, std::vector<std::string>& stations);
  std::string LatestRates(const std::string& work_order, std::int32_t& boot_rate,
                          std::int32_t& firmware_rate);

 private:
  // After a scan's rows: the jobs of benches gone silent in them, with an identifier that no row
  // or gap accounts for yet (UnendedJob).
  std::string LeftBySilentBenches(const RecordFilter& filter,
                                  const std::vector<std::string>& columns, const RowSink& sink);
};

}  // namespace quellmark

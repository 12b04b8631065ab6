#include "record/ProductionRecord.h"

#include "record/folder/InTransaction.h"
#include "record/folder/Schema.h"

namespace quellmark {

std::string ProductionRecord::AddRowAndSettleSent(const JobRecord& row) const {
  return folder::WriteUpToDate(file_, [&](sqlite3* db) -> std::string {
    if (auto error = folder::InsertJobRow(file_, db, row); !error.empty()) return error;
    // The job's place in its order (a folder's order): green with a green row, else given back.
    if (auto error = folder::SettlePlaceIn(
            file_, db, row.uid, row.outcome == kOutcomeGreen ? kPlaceGreen : kPlaceGivenBack);
        !error.empty()) {
      return error;
    }
    return folder::SettleSending(
        file_, db, row.uid, row.outcome == kOutcomeStopped ? kGapStopped : kGapNoAnswer, row.ended);
  });
}

std::string ProductionRecord::CheckWritable() const {
  return folder::WriteUpToDate(file_, [](sqlite3*) { return std::string(); });
}

}  // namespace quellmark

// The jobs' rows of the folder's record: adding one, scanning them in the one order of every
// scan, and the few counts the windows and benches ask for. What a row's identifier did is the
// ledger's (IdentifierLedger); whether a row has reached the line is the line queue's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "record/JobRecord.h"
#include "record/folder/RecordFile.h"

namespace quellmark {

class JobRows : public virtual RecordFile {
 public:
  explicit JobRows(std::filesystem::path file = kRecordFileName) : RecordFile(std::move(file)) {}

  // Adds one row in a transaction of its own, creating or updating the file's schema first.
  // Nothing else is written. Empty on success, else why the row was not written.
  std::string Add(const JobRecord& row) const;
  // The rows that pass `filter`, in the order of every scan. Empty on success, else why not.
  std::string Read(const RecordFilter& filter, RecordTable& table) const;
  // The rows of `filter`, handed to `row` one at a time; `columns` names their values.
  std::string Scan(const RecordFilter& filter, std::vector<std::string>& columns,
                   const RowSink& row) const;
  // The boards of the jobs that ended at or after `since_utc` (ISO 8601, as the rows hold it).
  std::string CountBoards(const std::string& since_utc, BoardCounts& counts) const;
  // The outcome of the row of job `uid`; empty when the record holds none.
  std::string OutcomeOfJob(const std::string& uid, std::string& outcome) const;
  // The rates at which the boot loader and the firmware of `port`'s latest green jobs answered; 0
  // where none did.
  std::string LastRates(const std::string& port, std::int32_t& boot_rate,
                        std::int32_t& firmware_rate) const;
};

}  // namespace quellmark

// The production record: one row per job (window, `run` and `bench` alike) in an SQLite database
// in the working directory. Written in WAL mode with full synchronisation, one transaction per
// change, so that several processes may add rows to the same file and a killed process loses
// none that was written. The file carries its schema version; older files are brought up to date
// by the first write (readers never change the file).
//
// Its rooms, each a view of the same file (record/folder/):
//   Session, Schema   opening the file, transactions, statements; the tables of each version
//   JobRows           the jobs' rows and their scans
//   IdentifierLedger  every identifier taken, from entry to settling
//   LineQueue         the line's block, block requests, rows and gaps waiting for the line
//   StationTable      what each port is doing now
//   HomeTable         where the folder's counter lives, and its moves
//   OrderTable        the folder's work orders, and each job's place in its order
// ProductionRecord is all of them at once, and what spans rooms in one transaction.
#pragma once

#include <filesystem>
#include <string>

#include "record/JobRecord.h"
#include "record/LineTypes.h"
#include "record/folder/Home.h"
#include "record/folder/JobRows.h"
#include "record/folder/Ledger.h"
#include "record/folder/LineQueue.h"
#include "record/folder/OrderTable.h"
#include "record/folder/RecordFile.h"
#include "record/folder/StationTable.h"

namespace quellmark {

class ProductionRecord : public JobRows,
                         public IdentifierLedger,
                         public LineQueue,
                         public StationTable,
                         public HomeTable,
                         public OrderTable {
 public:
  explicit ProductionRecord(std::filesystem::path file = kRecordFileName)
      : RecordFile(file),
        JobRows(file),
        IdentifierLedger(file),
        LineQueue(file),
        StationTable(file),
        HomeTable(file),
        OrderTable(file) {}

  // The row of a job that has ended, and in the same transaction its identifier's settling: one
  // the job sent and the board did not acknowledge (still "sending") becomes a gap from this row
  // on; and its place in a folder's order, green with a green row, else given back. Empty on
  // success, else why the row was not written.
  std::string AddRowAndSettleSent(const JobRecord& row) const;
  // Why a job's row could not be written now (the file cannot be made, opened or written to, a
  // newer program's schema); empty when it can. Writes nothing but what brings the file up to
  // date.
  std::string CheckWritable() const;
};

}  // namespace quellmark

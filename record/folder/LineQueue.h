// The folder record's side of the line: the block of the line's identifiers this folder holds,
// the block requests sent to the line and not known to have come back, and the rows and gaps
// that wait to be sent (or that the line refused for good and were set aside). Sending them is
// the jobs' (jobs/Line); the identifiers taken from the block are the ledger's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "record/JobRecord.h"
#include "record/LineTypes.h"
#include "record/folder/RecordFile.h"

namespace quellmark {

class LineQueue : public virtual RecordFile {
 public:
  explicit LineQueue(std::filesystem::path file = kRecordFileName) : RecordFile(std::move(file)) {}

  // Readers: they open no write transaction and create or update nothing. Each returns empty on
  // success, else why not.
  // The folder's block; an empty one when there is none (or no record yet).
  std::string LoadBlock(LineBlock& block) const;
  // Block requests sent to the line under a token, and not known to have come back.
  std::string ReadBlockRequests(std::vector<std::string>& tokens) const;
  // True when this folder has taken identifiers from a line: its record holds a block the line
  // gave it (not the empty one of a line that never answered), or an identifier from one.
  std::string JoinedLine(bool& joined) const;
  // Rows that wait to be sent to the line, oldest first, with the columns of kRecordColumns.
  std::string ReadWaiting(RecordTable& table) const;
  std::string ReadWaitingGaps(std::vector<LineGap>& gaps) const;
  // Rows and gaps that wait for the line.
  std::string CountWaiting(std::int64_t& rows, std::int64_t& gaps) const;
  // The line as this folder has seen it: its identity (empty before it was known) and the highest
  // identifier it gave this folder (-1: none), from the blocks and the ledger as well.
  std::string ReadLineSeen(std::string& identity, std::int64_t& highest) const;
  // Every row and gap of this folder that belongs to the line, sent or not (set aside ones
  // excepted), to send again when the line's record must be made whole.
  std::string ReadAllForLine(RecordTable& rows, std::vector<LineGap>& gaps) const;
  // The folder's gaps that answer `filter` (GapAnswers), sent to the line or not.
  std::string ReadGaps(const RecordFilter& filter, std::vector<LineGap>& gaps) const;
  // What was set aside, one line each: "row <uid>: <reason>".
  std::string ReadSetAside(std::vector<std::string>& lines) const;

  // Writers, each one transaction.
  std::string StoreBlock(const LineBlock& block) const;
  // Stores a fresh block reserved on the line under request `token` and forgets the request.
  std::string StoreNewBlock(const LineBlock& block, const std::string& token) const;
  // Notes a block request before it is sent to the line under `token`.
  std::string NoteBlockRequest(const std::string& token) const;
  // A request resolved: the blocks the line gave it (if any) become gaps.
  std::string ResolveBlockRequest(const std::string& token, const std::vector<LineGap>& gaps) const;
  // The rest of the block becomes `gap` and the block is used up.
  std::string RetireBlock(const LineGap& gap) const;
  // Notes identifiers that are never handed out, to be sent to the line.
  std::string AddGap(const LineGap& gap) const;
  // The row or gap `uid` has arrived on the line.
  std::string MarkSent(const std::string& uid) const;
  std::string MarkGapSent(const std::string& uid) const;
  // A row (or gap) the line refused for good: set aside with the reason, so that what follows it
  // is still sent.
  std::string SetAside(const std::string& uid, bool gap, const std::string& reason) const;
  // Notes the line's identity and, when higher, the highest identifier it gave this folder.
  std::string NoteLineSeen(const std::string& identity, std::int64_t highest) const;
};

}  // namespace quellmark

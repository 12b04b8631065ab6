// The folder's identifier ledger (table identifiers): every identifier a job takes is entered
// there before it can reach a board, moved on as it goes out, and settled when the job ends, or
// by the next process that takes the folder's counter when the job's process died. Taking from
// the line's block happens here too (the block is the line queue's; the entry is the ledger's),
// in one transaction with the entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "record/JobRecord.h"
#include "record/folder/RecordFile.h"

namespace quellmark {

// The states of an entry. An entry moves taken -> sending -> programmed or gap; a taken one that
// never left the tool goes back (returned) or, a line's, becomes a "not sent" gap.
inline constexpr const char* kLedgerTaken = "taken";        // this job's; not sent yet
inline constexpr const char* kLedgerSending = "sending";    // command 89 may be on its way
inline constexpr const char* kLedgerReturned = "returned";  // never left the tool; not counted
// ...and kIdProgrammed, kIdGap as in the rows.
// Where an entry's identifier came from: the folder's own counter, or the line's block.
inline constexpr const char* kSourceFolder = "folder";
inline constexpr const char* kSourceLine = "line";

// A job's request for an identifier.
struct IdentifierTake {
  std::string job_uid;
  std::string station;
  std::string port;
  // The identifier the operator asked for; nothing: the next one.
  std::optional<std::uint16_t> wanted;
  // The operator agreed to program `wanted` again although a board holds it.
  bool reuse_allowed = false;
  // Folder: the settings' counter; the next identifier is never below it.
  std::int64_t floor = 0;
};

// Where an identifier went before: the row of its job (0 when the job left none) and when.
struct HeldIdentifier {
  std::int64_t row = 0;
  std::string when;  // UTC
  std::string state;
};

class IdentifierLedger : public virtual RecordFile {
 public:
  explicit IdentifierLedger(std::filesystem::path file = kRecordFileName)
      : RecordFile(std::move(file)) {}

  // Readers: they open no write transaction and create or update nothing. Each returns empty on
  // success, else why not.
  // The next identifier of the folder's own counter: above every one the ledger holds, never
  // below `floor`; 65536 when none is left.
  std::string NextFolderIdentifier(std::int64_t floor, std::int64_t& next) const;
  // The highest identifier the ledger holds; -1 without any.
  std::string HighestIdentifier(std::int64_t& highest) const;
  // Where `id` went before, when it did.
  std::string FindHeld(std::uint16_t id, std::optional<HeldIdentifier>& held) const;
  // The ledger, oldest first (device_id, state, reason, job_uid, station, port, source, repeat_of).
  std::string ReadLedger(RecordTable& table) const;

  // Writers, each one transaction.
  // Takes `take.wanted` or the next identifier of the folder's counter for `take`'s job. Nothing
  // with an empty result when none is left. When `wanted` went to a board before, `held` says
  // where it went: the identifier is taken only when reuse was allowed.
  std::string TakeFolderIdentifier(const IdentifierTake& take, std::optional<std::uint16_t>& id,
                                   std::optional<HeldIdentifier>& held) const;
  // Hands out the line block's next identifier, entered for `take`'s job: nothing when the block
  // is used up.
  std::string TakeFromLineBlock(const IdentifierTake& take, std::optional<std::uint16_t>& id) const;
  // Moves the job's entry to `state` (kLedgerSending, kIdProgrammed, kIdGap) with `reason`.
  std::string MarkIdentifier(const std::string& job_uid, std::uint16_t id, const char* state,
                             const std::string& reason = {}) const;
  // The job ends without having sent its identifier: the entry is settled as never sent. A
  // folder's identifier goes back; a line's goes back to the block when it was the last one
  // taken from it, else it becomes a "not sent" gap there.
  std::string SettleUnsent(const std::string& job_uid, std::uint16_t id,
                           const std::string& station) const;
  // Settles what processes that no longer run left in the ledger (a running process's entries
  // are its own, whatever became of the counter's lock file): a sent identifier becomes a gap
  // ("maybe sent"), one not yet sent is settled as never sent (above); a job whose identifier
  // was sent or acknowledged and that left no row gets a row of its own (outcome "killed"), so
  // that a board that may hold the identifier is found by it. Called by the process that has
  // just taken the folder's counter. `settled` counts the entries.
  // `elsewhere_gone`: the operator said that this folder's bench is here now, so processes of
  // another computer (where the folder was copied from) no longer run; without it their entries
  // are left as they are.
  std::string SettleLeftovers(const std::string& station, int& settled,
                              bool elsewhere_gone = true) const;
};

}  // namespace quellmark

// A bench on a line: identifiers from the line's counter, handed out from a block this folder
// reserves and claims, and the record's rows and gaps sent to the line's database, each exactly
// once.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "jobs/production/IdentifierCounter.h"
#include "record/ProductionRecord.h"
#include "record/line/LineDatabase.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

class LineIdentifiers : public IdentifierSource {
 public:
  // `block`: identifiers reserved at a time. A line whose counter was never seeded (line init)
  // hands out nothing.
  // `settings` hold this folder's counter lock: identifiers are handed out only while it holds.
  LineIdentifiers(const DeviceSettings& settings, const ProductionRecord& record,
                  LineDatabase& line, std::string station, int block);

  // Takes up the folder's block for this process. Block requests that a process left unanswered
  // (it died between the line's answer and storing it here) make what the line gave them gaps; a
  // block that a process left in use has its rest made a gap; a leftover block is used only once
  // this process has claimed it on the line (a copy of the folder may hold it too). Empty on
  // success, else why not.
  std::string Begin();
  // Gives the block back at a clean end; its rest stays for the next process in this folder.
  std::string End();

  std::optional<std::uint16_t> Next() override;
  // From the block; when it is used up (or could not be claimed), a new one is reserved from the
  // line's counter first. The line chooses: a wanted identifier is refused.
  std::optional<std::uint16_t> Reserve(const IdentifierTake& take, std::string& error,
                                       std::optional<HeldIdentifier>* held = nullptr) override;
  void SettleUnsent(const std::string& job_uid, std::uint16_t id,
                    const std::string& station) override;
  std::string TakeDetail() override;

 private:
  std::string NewBlock();
  // The line as this folder knows it (its identity, the highest identifier it gave here): a
  // server that went back in time is halted for every bench, and one that lost its tables or is
  // another line hands out nothing here. Empty when the line may be used, or cannot be reached
  // (then nothing can be told, and the folder's own block goes on).
  std::string CheckLine();
  // Stops the line for every bench, and says why.
  std::string HaltLine(const std::string& why);

  const DeviceSettings& settings_;
  const ProductionRecord& record_;
  LineDatabase& line_;
  std::string station_;
  int block_;
  bool claimed_ = false;  // the folder's block is this process's on the line
  bool known_ = false;    // this folder has worked on a line before
  bool checked_ = false;  // CheckLine reached the line and found it right
  std::string identity_;  // the line's, once checked
  std::string detail_;    // what the last refusal's text left out
  // When a request for a block last failed on the line's side, and in what words (Reserve).
  std::optional<std::chrono::steady_clock::time_point> line_failed_at_;
  std::string line_failed_words_;
  std::mutex mutex_;  // over everything above, the folder's block and the requests to the line
};

// Why the line's server went back in time, as this folder knows the line (the highest identifier
// it gave here, the folder's block) and `identity` shows it now: its counter gone, or at or below
// what it gave here, or no block of `station`'s over that highest (another bench's block over the
// same numbers is the line giving them again). Empty when none is seen; `error`, a read that
// failed, says why nothing could be told.
std::string LineWentBack(const ProductionRecord& record, LineDatabase& line,
                         const std::string& station, const LineDatabase::Identity& identity,
                         std::string& error);

struct SendResult {
  int rows = 0;
  int gaps = 0;
  int set_aside = 0;  // refused by the line for good, kept here with the reason
  std::string error;  // the first failure; what was not sent waits for the next time
  bool line_failed = false;  // it was the line's (else the folder's record's)
};

// Sends the rows and gaps that wait in the record to the line's database, oldest first. One the
// line refuses for good is set aside (with its reason) and the rest go on.
SendResult SendWaiting(const ProductionRecord& record, LineDatabase& line);

}  // namespace quellmark

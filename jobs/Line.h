// A bench on a line: identifiers from the line's counter, handed out from a block this folder
// reserves, and the record's rows and gaps sent to the line's database, each exactly once.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "jobs/IdentifierCounter.h"
#include "record/LineDatabase.h"
#include "record/ProductionRecord.h"

namespace quellmark {

class LineIdentifiers : public IdentifierSource {
 public:
  // `seed`: where a new line's counter starts (this folder's DeviceId); `block`: identifiers
  // reserved at a time.
  LineIdentifiers(const ProductionRecord& record, LineDatabase& line, std::string station,
                  int block, std::int64_t seed);

  // Takes the folder's block for this process. A block that a process left in use (it died) is
  // not handed out further: its rest becomes a gap. Empty on success, else why not.
  std::string Begin();
  // Gives the block back at a clean end; its rest stays for the next process in this folder.
  std::string End();

  // From the block; when it is used up, a new one is reserved from the line's counter first.
  std::optional<std::uint16_t> Reserve(std::string& error) override;

 private:
  LineGap GapOf(std::int64_t first, std::int64_t last, const std::string& reason) const;

  const ProductionRecord& record_;
  LineDatabase& line_;
  std::string station_;
  int block_;
  std::int64_t seed_;
  std::mutex mutex_;
};

struct SendResult {
  int rows = 0;
  int gaps = 0;
  std::string error;  // the first failure; what was not sent waits for the next time
};

// Sends the rows and gaps that wait in the record to the line's database, oldest first.
SendResult SendWaiting(const ProductionRecord& record, LineDatabase& line, std::int64_t seed);

}  // namespace quellmark

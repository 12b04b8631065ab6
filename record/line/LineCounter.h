// The line's identifier counter and the blocks it gives each folder (quellmark_counter,
// quellmark_blocks).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "record/line/LineSession.h"

namespace quellmark {

class LineCounter : public virtual LineSession {
 public:
  explicit LineCounter(std::string connection, bool streams = true)
      : LineSession(std::move(connection), streams) {}

  // Seeds the line's counter at `first` when it has none yet. `seeded` tells whether it did;
  // a counter that stands already is left as it is.
  std::string Seed(std::int64_t first, bool& seeded);
  // Takes `size` identifiers from the line's counter in one transaction: first..last, held by
  // `holder`; fewer at the top of the range (last is 65535 at most).
  std::string ReserveBlock(const std::string& station, int size, const std::string& holder,
                           std::int64_t& first, std::int64_t& last);
  // Moves the block first..last from holder `from` to `to`; `claimed` is false when `from` does not
  // hold it (a copy of the folder claimed it first).
  std::string ClaimBlock(std::int64_t first, std::int64_t last, const std::string& from,
                         const std::string& to, bool& claimed);
  // After a claim of first..last failed: whether a holder has it still (a copy of the folder that
  // claimed it first: its rest is that copy's), and else the runs of next..last that no row and no
  // gap of the line accounts for (the line gave the block's numbers again, or lost the block).
  std::string RestOfBlock(std::int64_t first, std::int64_t last, std::int64_t next,
                          bool& held_elsewhere,
                          std::vector<std::pair<std::int64_t, std::int64_t>>& open);
  // The blocks the line gave to `holder`.
  std::string BlocksOf(const std::string& holder,
                       std::vector<std::pair<std::int64_t, std::int64_t>>& blocks);
  // The identifier the line's counter hands out next; -1 before it is seeded. A reader.
  std::string NextIdentifier(std::int64_t& next);
  // Whether a block the line hands out is on a standby before a bench uses it: `synchronous`
  // when the server commits only once a synchronous standby has it (PostgreSQL's
  // synchronous_standby_names and synchronous_commit); `known` false for a server whose
  // replication is not read here. A reader.
  std::string Replication(bool& known, bool& synchronous);
};

}  // namespace quellmark

#include "jobs/production/LineIdentifiers.h"

#include <chrono>
#include <utility>

#include "jobs/production/CrashPoint.h"
#include "record/StationName.h"
#include "record/Text.h"

namespace quellmark {

LineIdentifiers::LineIdentifiers(const DeviceSettings& settings, const ProductionRecord& record,
                                 LineDatabase& line, std::string station, int block)
    : settings_(settings),
      record_(record),
      line_(line),
      station_(std::move(station)),
      block_(block) {}

std::string LineIdentifiers::HaltLine(const std::string& why) {
  line_.Await(station_, why);
  return why + "; every bench of the line stops handing out identifiers until quellmark-cli line "
               "recover has run in this bench's folder (and in every other one the line names)";
}

std::string LineIdentifiers::CheckLine() {
  std::string seen;
  std::int64_t highest = -1;
  if (auto error = record_.ReadLineSeen(seen, highest); !error.empty()) return error;
  known_ = !seen.empty() || highest >= 0;
  LineDatabase::Identity line;
  if (auto error = line_.ReadIdentity(line, station_); !error.empty()) {
    if (line_.reached()) return error;
    detail_ = error;  // why not, for the event log
    return {};
  }
  // After the line's server went back in time, a bench that worked on it sends its record again
  // and moves the counter past what it holds before it takes anything (line recover). One that
  // does not remember the line may have lost its record: whether it holds nothing, or is written
  // off, is the shift lead's word (line recover or line write-off).
  if (line.recovery == kRecoveryWaiting) {
    return "the line's server went back in time, and the line waits for this bench: "
           "quellmark-cli line recover in this folder brings it back";
  }
  if (known_ && line.recovery == kRecoveryWrittenOff) {
    return "this bench was written off by the shift lead after the line's server went back in "
           "time: quellmark-cli line recover in this folder sends its record again first";
  }
  if (!line.halted.empty()) {
    return "the line is halted (" + line.halted +
           "); quellmark-cli line recover in each bench's folder brings it back";
  }
  if (!seen.empty() && line.identity != seen) {
    return "the line's database is not the line this bench worked on (its identity differs): no "
           "DeviceId is taken from it";
  }
  std::string unread;
  if (const std::string back = LineWentBack(record_, line_, station_, line, unread);
      !back.empty()) {
    return HaltLine(back);
  }
  if (!unread.empty()) {
    if (line_.reached()) return unread;
    detail_ = unread;
    return {};
  }
  if (seen != line.identity) {
    if (auto error = record_.NoteLineSeen(line.identity, highest); !error.empty()) return error;
  }
  identity_ = line.identity;
  checked_ = true;
  return {};
}

std::string LineWentBack(const ProductionRecord& record, LineDatabase& line,
                         const std::string& station, const LineDatabase::Identity& identity,
                         std::string& error) {
  error.clear();
  std::string seen;
  std::int64_t highest = -1;
  if (error = record.ReadLineSeen(seen, highest); !error.empty()) return {};
  const bool known = !seen.empty() || highest >= 0;
  if (known && identity.next < 0) {
    return "the line's counter is gone, but this bench was given identifiers up to " +
           std::to_string(highest);
  }
  if (identity.next >= 0 && identity.next <= highest) {
    return "the line's counter stands at " + std::to_string(identity.next) + ", not above " +
           std::to_string(highest) +
           ", which the line gave this bench: its server went back in time (a backup restored?)";
  }
  // The block that gave this bench its highest identifier (or a gap made of it since) is the
  // line's record of where it went: a line without it went back in time and its counter has
  // passed that block since (a bench left out of a recovery), so it may hand out what this bench
  // holds. Only this bench's block counts: one the line gave another bench since over the same
  // numbers is the line handing them out again.
  if (known && highest >= 0 && identity.next > highest) {
    LineBlock block;
    if (error = record.LoadBlock(block); !error.empty()) return {};
    bool covered = true;
    if (error = line.BlockCovers(highest, station, block.holder, covered); !error.empty()) {
      return {};
    }
    if (!covered) {
      return "the line has no record of the block that gave this bench DeviceId " +
             std::to_string(highest) +
             ": its server went back in time (a backup restored?) and this bench was not "
             "recovered";
    }
  }
  return {};
}

std::string LineIdentifiers::Begin() {
  std::lock_guard lock(mutex_);
  if (auto error = CheckLine(); !error.empty()) return error;
  // Requests the line may have answered while this folder never heard the answer.
  std::vector<std::string> tokens;
  if (auto error = record_.ReadBlockRequests(tokens); !error.empty()) return error;
  for (const auto& token : tokens) {
    std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
    if (!line_.BlocksOf(token, blocks).empty()) break;  // asked again at the next start
    std::vector<LineGap> gaps;
    for (const auto& [first, last] : blocks) {
      gaps.push_back(BlockGap(station_, token, first, last,
                              "reserved by the line, never stored by the bench"));
    }
    if (auto error = record_.ResolveBlockRequest(token, gaps); !error.empty()) return error;
  }
  LineBlock block;
  if (auto error = record_.LoadBlock(block); !error.empty()) return error;
  // In use by a process that still runs (a copy of a running bench's folder, a second process of
  // this one), or by one of another computer (a copy of a cloned bench PC): not this process's
  // to claim or to retire. Left to its owner; this process reserves a block of its own.
  const bool held_elsewhere =
      block.in_use && !block.empty() && !block.owner.empty() &&
      (ProcessRunning(block.owner) || !ProcessOfThisComputer(block.owner));
  if (held_elsewhere) {
    block.next = block.last + 1;
  } else if (block.in_use && !block.empty()) {
    if (auto error = record_.RetireBlock(BlockGap(station_, block.holder, block.next, block.last,
                                                  "left by a process that ended in a job"));
        !error.empty()) {
      return error;
    }
    if (auto error = record_.LoadBlock(block); !error.empty()) return error;
  }
  claimed_ = false;
  if (!block.empty()) {
    // A copy of this folder may hold the same leftover: the first to claim it on the line uses it.
    const std::string token = RandomHex(4);
    bool claimed = false;
    if (line_.ClaimBlock(block.first, block.last, block.holder, token, claimed).empty()) {
      if (claimed) {
        block.holder = token;
        claimed_ = true;
      } else {
        // Not this folder's any more: a copy of it claimed the block first (the rest is the
        // copy's), or the line gave its numbers again after its server went back in time. Then
        // what of the rest no row or gap of the line accounts for is a gap: never handed out.
        bool elsewhere = true;
        std::vector<std::pair<std::int64_t, std::int64_t>> open;
        if (line_.RestOfBlock(block.first, block.last, block.next, elsewhere, open).empty() &&
            !elsewhere) {
          for (const auto& [from, to] : open) {
            if (auto error = record_.AddGap(BlockGap(
                    station_, block.holder, from, to,
                    "the rest of a block the line gave again after its server went back in "
                    "time: never handed out"));
                !error.empty()) {
              return error;
            }
          }
        }
        block.next = block.last + 1;
      }
    }
  }
  block.in_use = true;
  block.owner = ThisProcess();
  return record_.StoreBlock(block);
}

std::string LineIdentifiers::End() {
  std::lock_guard lock(mutex_);
  LineBlock block;
  if (auto error = record_.LoadBlock(block); !error.empty()) return error;
  block.in_use = false;
  return record_.StoreBlock(block);
}

std::optional<std::uint16_t> LineIdentifiers::Next() {
  std::lock_guard lock(mutex_);
  LineBlock block;
  if (claimed_ && record_.LoadBlock(block).empty() && !block.empty()) {
    return static_cast<std::uint16_t>(block.next);
  }
  std::int64_t next = -1;
  if (line_.NextIdentifier(next).empty() && next >= 0 && next <= 65535) {
    return static_cast<std::uint16_t>(next);
  }
  return std::nullopt;
}

std::string LineIdentifiers::NewBlock() {
  if (!checked_) {
    if (auto error = CheckLine(); !error.empty()) return error;
    if (!checked_) return "the line's database cannot be reached";
  }
  // The request is noted before it goes out, so that a block the line gives it is never lost. The
  // counter is seeded by line init only: a bench that seeded it from its own folder could start a
  // recreated line below identifiers other benches programmed.
  const std::string token = RandomHex(4);
  if (auto error = record_.NoteBlockRequest(token); !error.empty()) return error;
  std::int64_t first = 0;
  std::int64_t last = -1;
  if (auto error = line_.ReserveBlock(station_, block_, token, first, last); !error.empty()) {
    // The job's row says what happened in the operator's words (the server cannot be reached,
    // did not answer in time, refused it); the driver's own words go to the event log.
    if (!line_.FailedOnServer()) return error;  // what the line's tables say: a halt, ...
    detail_ = error;
    line_failed_at_ = std::chrono::steady_clock::now();
    line_failed_words_ = line_.FailureWords();
    return line_failed_words_;
  }
  CrashPoint("line.block-committed");
  std::string seen;
  std::int64_t highest = -1;
  if (auto error = record_.ReadLineSeen(seen, highest); !error.empty()) return error;
  if (first <= highest) {
    // Identifiers this bench was given already: never handed out again, and the request is
    // forgotten (the block is not the line's to give).
    record_.ResolveBlockRequest(token, {});
    return HaltLine("the line gave " + std::to_string(first) + ".." + std::to_string(last) +
                    ", but had given this bench identifiers up to " + std::to_string(highest) +
                    ": its server went back in time (a backup restored?)");
  }
  if (auto error = record_.StoreNewBlock(
          {.first = first,
           .last = last,
           .next = first,
           .in_use = true,
           .holder = token,
           .owner = ThisProcess()},
          token);
      !error.empty()) {
    // Reserved on the line, but not kept here: never handed out, a gap there at once.
    line_.AddGap(
        BlockGap(station_, token, first, last, "reserved, but not kept by the bench: " + error));
    return error;
  }
  CrashPoint("line.block-stored");
  record_.NoteLineSeen(identity_, last);
  claimed_ = true;
  return {};
}

std::optional<std::uint16_t> LineIdentifiers::Reserve(const IdentifierTake& take,
                                                      std::string& error,
                                                      std::optional<HeldIdentifier>*) {
  const auto asked = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (!settings_.counter_locked()) {
    error = settings_.CounterNotLockedText();
    return std::nullopt;
  }
  if (take.wanted) {
    error = "on a line, DeviceId comes from the line's counter; it cannot be chosen here";
    return std::nullopt;
  }
  std::optional<std::uint16_t> id;
  if (claimed_) {
    if (error = record_.TakeFromLineBlock(take, id); !error.empty()) return std::nullopt;
    if (id) {
      CrashPoint("id.reserved");
      return id;
    }
  }
  // The block is used up (or not this process's): the next one comes from the line's counter.
  // A port that waited here while another's request waited for the line until it failed has the
  // same answer at once: the ports of a bench wait for the line once between them.
  if (line_failed_at_ && asked < *line_failed_at_) {
    error = "no DeviceId left in this bench's block, and none reserved from the line: " +
            line_failed_words_;
    return std::nullopt;
  }
  if (error = NewBlock(); error.empty()) {
    if (error = record_.TakeFromLineBlock(take, id); error.empty() && id) {
      CrashPoint("id.reserved");
      return id;
    }
  }
  // A job's row, its tile and the page say what happened in the operator's words; the driver's
  // diagnostic (a server's name, a port) goes to the local event log.
  if (!line_.reached()) {
    if (detail_.empty()) detail_ = error;
    error = "the line's server cannot be reached";
  }
  error = "no DeviceId left in this bench's block, and none reserved from the line: " + error;
  return std::nullopt;
}

std::string LineIdentifiers::TakeDetail() {
  std::lock_guard lock(mutex_);
  return std::exchange(detail_, std::string());
}

void LineIdentifiers::SettleUnsent(const std::string& job_uid, std::uint16_t id,
                                   const std::string& station) {
  std::lock_guard lock(mutex_);
  if (!record_.SettleUnsent(job_uid, id, station).empty()) {
    KeepUnsettled(
        [this, job_uid, id, station] { return record_.SettleUnsent(job_uid, id, station); });
  }
}

SendResult SendWaiting(const ProductionRecord& record, LineDatabase& line) {
  SendResult result;
  std::vector<LineGap> gaps;
  RecordTable rows;
  if (result.error = record.ReadWaitingGaps(gaps); !result.error.empty()) return result;
  if (result.error = record.ReadWaiting(rows); !result.error.empty()) return result;
  if (gaps.empty() && rows.rows.empty()) return result;
  if (result.error = line.Connect(); !result.error.empty()) {
    result.line_failed = true;
    return result;
  }
  // Sends one; a refusal for good sets it aside, anything else stops the sending for now.
  const auto send = [&](const std::string& uid, bool gap, const std::string& error, bool refused,
                        int& counter) -> bool {
    if (error.empty()) {
      CrashPoint("line.sent");
      result.error = gap ? record.MarkGapSent(uid) : record.MarkSent(uid);
      if (!result.error.empty()) return false;
      ++counter;
      return true;
    }
    if (!refused) {
      result.error = error;
      result.line_failed = true;
      return false;
    }
    result.error = record.SetAside(uid, gap, error);
    if (!result.error.empty()) return false;
    ++result.set_aside;
    return true;
  };
  for (const auto& gap : gaps) {
    bool refused = false;
    const std::string error = line.AddGap(gap, &refused);
    if (!send(gap.uid, true, error, refused, result.gaps)) return result;
  }
  for (const auto& row : rows.rows) {
    bool refused = false;
    const std::string error = line.AddRow(row, &refused);
    if (!send(row[0].value_or(""), false, error, refused, result.rows)) return result;
  }
  return result;
}

}  // namespace quellmark

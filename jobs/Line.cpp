/*
 * Draws identifiers from a block kept in the folder's record and refills it from the line's
 * counter when it runs out. Begin marks the block in use and End clears the mark, so a mark that
 * Begin finds already set shows that an earlier process never reached End. SendWaiting is separate
 * from this: it carries waiting gaps and rows from the record to the line.
 */
#include "jobs/Line.h"

#include <chrono>

#include "record/Station.h"

namespace quellmark {

LineIdentifiers::LineIdentifiers(const ProductionRecord& record, LineDatabase& line,
                                 std::string station, int block, std::int64_t seed)
    : record_(record), line_(line), station_(std::move(station)), block_(block), seed_(seed) {}

// The uid joins station, time and range, and is the key by which MarkGapSent later finds the gap.
LineGap LineIdentifiers::GapOf(std::int64_t first, std::int64_t last,
                               const std::string& reason) const {
  LineGap gap;
  gap.first = first;
  gap.last = last;
  gap.station = station_;
  gap.noted = UtcText(std::chrono::system_clock::now());
  gap.reason = reason;
  gap.uid = station_ + "/" + gap.noted + "/" + std::to_string(first) + "-" + std::to_string(last);
  return gap;
}

std::string LineIdentifiers::Begin() {
  std::lock_guard lock(mutex_);
  LineBlock block;
  if (auto error = record_.LoadBlock(block); !error.empty()) return error;
  // A block left at next 123, last 129 yields the gap 123-129 and moves to next 130. The gap is
  // written before the block, so a failure in between cannot lose those identifiers without a
  // trace.
  if (block.in_use && !block.empty()) {
    if (auto error =
            record_.AddGap(GapOf(block.next, block.last, "left by a process that ended in a job"));
        !error.empty()) {
      return error;
    }
    block.next = block.last + 1;
  }
  block.in_use = true;
  return record_.StoreBlock(block);
}

std::string LineIdentifiers::End() {
  std::lock_guard lock(mutex_);
  LineBlock block;
  if (auto error = record_.LoadBlock(block); !error.empty()) return error;
  // Only the mark changes; next and last stay, so the following Begin carries on with the rest.
  block.in_use = false;
  return record_.StoreBlock(block);
}

std::optional<std::uint16_t> LineIdentifiers::Reserve(std::string& error) {
  std::lock_guard lock(mutex_);
  std::optional<std::uint16_t> id;
  if (error = record_.TakeIdentifier(id); !error.empty()) return std::nullopt;
  if (id) return id;
  // The block is used up: the next one comes from the line's counter.
  if (error = line_.Connect(seed_); error.empty()) {
    std::int64_t first = 0;
    std::int64_t last = -1;
    error = line_.ReserveBlock(station_, block_, first, last);
    if (error.empty()) {
      error = record_.StoreBlock({.first = first, .last = last, .next = first, .in_use = true});
      if (!error.empty()) {
        // Reserved on the line, but not kept here: never handed out, a gap there at once.
        line_.AddGap(GapOf(first, last, "reserved, but not kept by the bench: " + error));
        return std::nullopt;
      }
      if (error = record_.TakeIdentifier(id); error.empty() && id) return id;
    }
  }
  // Reached when connecting, reserving or the second take failed; the underlying error is
  // appended.
  error = "no DeviceId left in this bench's block, and none reserved from the line: " + error;
  return std::nullopt;
}

SendResult SendWaiting(const ProductionRecord& record, LineDatabase& line, std::int64_t seed) {
  SendResult result;
  std::vector<LineGap> gaps;
  RecordTable rows;
  if (result.error = record.ReadWaitingGaps(gaps); !result.error.empty()) return result;
  if (result.error = record.ReadWaiting(rows); !result.error.empty()) return result;
  // Both lists are read before connecting, so a folder with nothing waiting needs no reachable
  // line.
  if (gaps.empty() && rows.rows.empty()) return result;
  if (result.error = line.Connect(seed); !result.error.empty()) return result;
  for (const auto& gap : gaps) {
    if (result.error = line.AddGap(gap); !result.error.empty()) return result;
    // Marked only after the line took the gap: a failure between the two steps leaves it waiting,
    // to be sent again and not lost. Rows below follow the same order.
    if (result.error = record.MarkGapSent(gap.uid); !result.error.empty()) return result;
    ++result.gaps;
  }
  for (const auto& row : rows.rows) {
    if (result.error = line.AddRow(row); !result.error.empty()) return result;
    // The first column is the key by which the record finds the row.
    if (result.error = record.MarkSent(row[0].value_or("")); !result.error.empty()) return result;
    ++result.rows;
  }
  return result;
}

}  // namespace quellmark

// The line's identifier counter and its blocks: seeding it, reserving a block for a folder,
// claiming a folder's leftover block under a new holder, and what the counter hands out next.
#include "record/line/LineCounter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "record/StationName.h"
#include "record/line/LineSchema.h"
#include "record/line/Odbc.h"

namespace quellmark {

using line::IntegerOf;
using line::Param;

namespace {

// Why a halted line gave no block, and the way back.
std::string HaltedText(const std::string& halted) {
  return "the line is halted: " + halted +
         "; quellmark-cli line recover in each bench's folder brings it back";
}

}  // namespace

// Reserves the next `size` identifiers for a holder. The halt check, the server check, the
// counter's advance and the block's row share one transaction, so an identifier range and its
// record belong together. `first` and `last` are also written on some refusals, so they count only
// when the result is empty.
std::string LineCounter::ReserveBlock(const std::string& station, int size,
                                       const std::string& holder, std::int64_t& first,
                                       std::int64_t& last) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  std::string halted;
  const std::string error = h_->Transaction([&]() -> std::string {
    // A halted line hands out nothing, to any bench.
    if (auto e = h_->Run("SELECT halted FROM quellmark_line WHERE halted IS NOT NULL", {},
                         [&](line::Values&& row) { halted = row[0].value_or("halted"); });
        !e.empty()) {
      return e;
    }
    if (!halted.empty()) return HaltedText(halted);
    // The server the line's identifiers came from: a block comes only from the same one. A bench
    // that has no memory of the line (a new one) finds a restore out this way too.
    std::string facts;
    // Stays without a value when the line has no row or a NULL server; that and an empty text both
    // mean that no server is recorded yet.
    std::optional<std::string> known;
    if (auto e = line::ServerFacts(*h_, facts); !e.empty()) return e;
    if (auto e = h_->Run("SELECT server FROM quellmark_line", {},
                         [&](line::Values&& row) { known = row[0]; });
        !e.empty()) {
      return e;
    }
    if (known && !known->empty() && *known != facts) {
      halted = "the line's server is not the one that handed out its identifiers (" + *known +
               "; now " + (facts.empty() ? std::string("unknown") : facts) +
               "): restored, recovered to an earlier point or failed over";
      const std::string why = UtcText(std::chrono::system_clock::now()) + ": " + halted;
      // The condition keeps the first halt's reason if another bench halted the line meanwhile. A
      // successful update returns empty, so the transaction is not treated as failed and the halt
      // stays; `halted`, set above, then makes the check after the transaction refuse the block.
      return h_->Run("UPDATE quellmark_line SET halted = ? WHERE halted IS NULL",
                     {{ColumnType::kText, why}});
    }
    // The first reservation ties the line to this server, and later ones are compared with what is
    // stored here.
    if (!known || known->empty()) {
      if (auto e = h_->Run("UPDATE quellmark_line SET server = ?", {{ColumnType::kText, facts}});
          !e.empty()) {
        return e;
      }
    }
    // Advancing before reading matters: the update locks the counter's row until the transaction
    // ends, so two benches cannot read the same value and receive overlapping blocks.
    if (auto e = h_->Run("UPDATE quellmark_counter SET next_id = next_id + ? WHERE name = "
                         "'device_id'",
                         {{ColumnType::kInteger, std::to_string(size)}});
        !e.empty()) {
      return e;
    }
    std::int64_t next = -1;
    if (auto e = h_->Run("SELECT next_id FROM quellmark_counter WHERE name = 'device_id'", {},
                         [&](line::Values&& row) {
                           next = row[0] ? std::strtoll(row[0]->c_str(), nullptr, 10) : -1;
                         });
        !e.empty()) {
      return e;
    }
    // The counter was already advanced, so the block lies behind it: from 1000 with a size of 50
    // it now reads 1050, giving 1000 to 1049.
    first = next - size;
    last = next - 1;
    // A counter without a row leaves `next` at -1, which ends here.
    if (next < 0 || first < 0) {
      return "the line's counter is not seeded (quellmark-cli line init --first N)";
    }
    // The range ends at 65535: the last block is shorter, never refused while any is left.
    if (first > 65535) {
      return "the line's identifiers are used up (the counter is at " + std::to_string(first) + ")";
    }
    // With `first` at 65530 and a size of 50, `last` comes down from 65579 to 65535, a block of
    // six. The counter stays at 65580, so the next reservation meets the refusal above.
    last = std::min<std::int64_t>(last, 65535);
    // The holder written here is what BlocksOf, ClaimBlock and RestOfBlock later go by.
    return h_->Run(
        "INSERT INTO quellmark_blocks (first_id, last_id, station, reserved, holder) "
        "VALUES (?, ?, ?, ?, ?)",
        {{ColumnType::kInteger, std::to_string(first)},
         {ColumnType::kInteger, std::to_string(last)},
         {ColumnType::kText, station},
         {ColumnType::kText, UtcText(std::chrono::system_clock::now())},
         {ColumnType::kText, holder}});
  });
  if (!error.empty()) {
    Disconnect();
    return "line database: no identifiers reserved: " + error;
  }
  // Halted just now, for a server that is not the line's any more: the halt is kept, no block.
  if (!halted.empty()) return HaltedText(halted);
  return {};
}

// Creates the counter and never changes an existing one. An empty result with `seeded` false means
// that it was there already, with its own value.
std::string LineCounter::Seed(std::int64_t first, bool& seeded) {
  seeded = false;
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  std::string state;
  const std::string error =
      h_->Run("INSERT INTO quellmark_counter (name, next_id) VALUES ('device_id', ?)",
              {{ColumnType::kInteger, std::to_string(first)}}, {}, &state);
  if (error.empty()) {
    seeded = true;
    return {};
  }
  // SQLSTATE class 23 is a broken integrity constraint, here the counter's name being taken.
  if (state.rfind("23", 0) == 0) return {};  // seeded already (by another bench meanwhile)
  Disconnect();
  return "line database: the counter was not seeded: " + error;
}

// Hands a block from one holder to another. The update matches only while `from` still holds it,
// so of two benches claiming the same block under different names, the later one changes nothing.
std::string LineCounter::ClaimBlock(std::int64_t first, std::int64_t last, const std::string& from,
                                     const std::string& to, bool& claimed) {
  claimed = false;
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error = h_->Transaction([&]() -> std::string {
    if (auto e = h_->Run("UPDATE quellmark_blocks SET holder = ? WHERE first_id = ? AND last_id = "
                         "? AND holder = ?",
                         {{ColumnType::kText, to},
                          {ColumnType::kInteger, std::to_string(first)},
                          {ColumnType::kInteger, std::to_string(last)},
                          {ColumnType::kText, from}});
        !e.empty()) {
      return e;
    }
    // Success is judged by who holds the block now, not by whether the update changed a row. A
    // claim repeated after its answer was lost therefore still succeeds.
    return h_->Run("SELECT 1 FROM quellmark_blocks WHERE first_id = ? AND holder = ?",
                   {{ColumnType::kInteger, std::to_string(first)}, {ColumnType::kText, to}},
                   [&](line::Values&&) { claimed = true; });
  });
  if (error.empty()) return {};
  // The query may have set this before the transaction failed.
  claimed = false;
  Disconnect();
  return "line database: the block was not claimed: " + error;
}

// Finds which identifiers from `next` to `last` have neither a job's row nor a gap on the line,
// and returns them in `open` as ranges with both ends included. An empty `open` means none are
// left only if `held_elsewhere` is false.
std::string LineCounter::RestOfBlock(std::int64_t first, std::int64_t last, std::int64_t next,
                                     bool& held_elsewhere,
                                     std::vector<std::pair<std::int64_t, std::int64_t>>& open) {
  held_elsewhere = false;
  open.clear();
  if (next > last) return {};
  const auto lock = Enter();
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  const std::string low = std::to_string(next);
  const std::string high = std::to_string(last);
  // One flag for each identifier still to be checked; identifier `id` sits at index id - next.
  std::vector<bool> accounted(static_cast<std::size_t>(last - next + 1));
  const auto account = [&](std::int64_t from, std::int64_t to) {
    // Clips to the range in question, since a gap may reach past it: with `next` at 120 and `last`
    // at 149, a gap of 110 to 125 marks only 120 to 125.
    for (std::int64_t id = std::max(from, next); id <= std::min(to, last); ++id) {
      accounted[static_cast<std::size_t>(id - next)] = true;
    }
  };
  const std::string error = h_->Transaction([&]() -> std::string {
    if (auto e = h_->Run("SELECT 1 FROM quellmark_blocks WHERE first_id = ? AND last_id = ? AND "
                         "holder <> ? AND holder <> 'written off'",
                         {{ColumnType::kInteger, std::to_string(first)},
                          {ColumnType::kInteger, high},
                          {ColumnType::kText, kBlockGivenAgain}},
                         [&](line::Values&&) { held_elsewhere = true; });
        !e.empty() || held_elsewhere) {
      // Also taken without an error when another holder has the block: `e` is then empty, and the
      // rows need not be read.
      return e;
    }
    if (auto e = h_->Run("SELECT device_id FROM quellmark_jobs WHERE device_id BETWEEN ? AND ?",
                         {{ColumnType::kInteger, low}, {ColumnType::kInteger, high}},
                         [&](line::Values&& row) {
                           const std::int64_t id = IntegerOf(row[0], -1);
                           account(id, id);
                         });
        !e.empty()) {
      return e;
    }
    // Selects every gap that overlaps the range, including one that begins before `next` or ends
    // after `last`.
    return h_->Run(
        "SELECT first_id, last_id FROM quellmark_gaps WHERE last_id >= ? AND first_id <= ?",
        {{ColumnType::kInteger, low}, {ColumnType::kInteger, high}},
        [&](line::Values&& row) { account(IntegerOf(row[0], 0), IntegerOf(row[1], -1)); });
  });
  if (!error.empty()) {
    held_elsewhere = true;  // nothing is made a gap on a guess
    Disconnect();
    return "line database: cannot read: " + error;
  }
  if (held_elsewhere) return {};
  for (std::int64_t id = next; id <= last; ++id) {
    if (accounted[static_cast<std::size_t>(id - next)]) continue;
    // Joins neighbours into one range: for 120 to 125 with 122 accounted for, the result is 120 to
    // 121 and 123 to 125.
    if (!open.empty() && open.back().second == id - 1) {
      open.back().second = id;
    } else {
      open.emplace_back(id, id);
    }
  }
  return {};
}

// Lists a holder's blocks in ascending order; the list is complete only when the result is empty.
std::string LineCounter::BlocksOf(const std::string& holder,
                                   std::vector<std::pair<std::int64_t, std::int64_t>>& blocks) {
  blocks.clear();
  const auto lock = Enter();
  if (auto error = ConnectLocked(); !error.empty()) return error;
  const std::string error =
      h_->Run("SELECT first_id, last_id FROM quellmark_blocks WHERE holder = ? ORDER BY first_id",
              {{ColumnType::kText, holder}}, [&](line::Values&& row) {
                blocks.emplace_back(std::strtoll(row[0].value_or("0").c_str(), nullptr, 10),
                                    std::strtoll(row[1].value_or("-1").c_str(), nullptr, 10));
              });
  if (error.empty()) return {};
  Disconnect();
  return "line database: " + error;
}

// Reads the counter without reserving anything, so another bench may take the number at once. An
// unseeded counter gives -1 and no error.
std::string LineCounter::NextIdentifier(std::int64_t& next) {
  const auto lock = Enter();
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  next = -1;
  const std::string error = h_->Run(
      "SELECT next_id FROM quellmark_counter WHERE name = 'device_id'", {},
      [&](line::Values&& row) { next = row[0] ? std::strtoll(row[0]->c_str(), nullptr, 10) : -1; });
  if (error.empty()) return {};
  Disconnect();
  return "line database: " + error;
}

// `synchronous` means something only when `known` is true. On a server other than PostgreSQL both
// stay false and the result is empty: not an error, just no answer.
std::string LineCounter::Replication(bool& known, bool& synchronous) {
  known = false;
  synchronous = false;
  const auto lock = Enter();
  if (auto error = ConnectLocked(false); !error.empty()) return error;
  if (!h_->postgres()) return {};
  // Both settings are needed: without a named standby there is none to wait for, and at the commit
  // levels 'local' and 'off' a commit does not wait for it.
  const std::string error =
      h_->Run("SELECT CASE WHEN current_setting('synchronous_standby_names') <> '' AND "
              "current_setting('synchronous_commit') IN ('on', 'remote_write', 'remote_apply') "
              "THEN 1 ELSE 0 END",
              {}, [&](line::Values&& row) { synchronous = row[0].value_or("0") == "1"; });
  if (error.empty()) {
    known = true;
    return {};
  }
  Disconnect();
  return "line database: " + error;
}

}  // namespace quellmark

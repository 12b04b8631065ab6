// Who the line is (quellmark_line) and its way back after its server went back in time (a dump
// restored, a recovery to an earlier point, a failover that lost the last commits): halting it,
// the recovery of each station that may hold identifiers the line lost (quellmark_recovery), and
// writing off a station that cannot come back.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "record/LineTypes.h"
#include "record/line/LineSession.h"

namespace quellmark {

class LineRecovery : public virtual LineSession {
 public:
  explicit LineRecovery(std::string connection, bool streams = true)
      : LineSession(std::move(connection), streams) {}

  // Who the line is and where its counter stands.
  struct Identity {
    std::string identity;
    std::string halted;     // why a bench stopped the line; empty while it runs
    std::int64_t next = -1;  // the counter's next identifier; -1 before it is seeded
    // The station asked about in the line's last recovery (Recover): kRecoveryWaiting,
    // kRecoveryDone, kRecoveryWrittenOff, or empty when that recovery did not wait for it.
    std::string recovery;
    // The stations that recovery still waits for, by name.
    std::vector<std::string> waiting;
    // The server is not the one that last handed out the line's identifiers (a restore, a
    // recovery to an earlier point, a failover): its facts (ServerFacts) differ.
    bool server_changed = false;
  };
  // With `station`, its part in the line's recovery too.
  std::string ReadIdentity(Identity& line, const std::string& station = {});
  // Stops every bench of the line from taking identifiers, saying why (the first reason stays).
  std::string Halt(const std::string& why);
  // Halts the line, saying why, until `station` has recovered (or is written off): it holds
  // identifiers the line has no record of. On a server that went back in time since the line's
  // last recovery, every station the line knows is awaited too (Recover).
  std::string Await(const std::string& station, const std::string& why);

  // The first recovery of a halted line (or of one whose server is not the one that handed out
  // its identifiers) waits for every station the line knows (its blocks and ports) as well as
  // `station`: the line stays halted, handing out nothing, until each has recovered or is written
  // off (WriteOff). Each Recover moves the counter above `highest` (seeding it when it has none)
  // and notes `station` as recovered, and gives the line back the folder's `block` when it lost
  // it. `line` tells the result; its `waiting` names who the line still waits for.
  std::string Recover(const std::string& station, std::int64_t highest, const LineBlock& block,
                      Identity& line);
  // What writing a station off did.
  struct WrittenOff {
    std::vector<LineGap> gaps;  // its identifiers on no row and in no gap, made gaps
    int places = 0;             // its held places in orders, given back
    bool awaited = false;       // the line's recovery was waiting for it
    std::int64_t skipped = 0;   // identifiers the counter skipped (`above`)
    Identity line;              // the line after it
    // Why nothing was written off: the station told the line within kLiveWithin that a port of
    // it is at work (a bench that runs fills the places given back and programs the identifiers
    // made gaps).
    std::string live;
  };
  // How recently a station that told the line of a port at work (any state but offline, by the
  // server's clock) counts as running.
  static constexpr std::chrono::seconds kLiveWithin{60};
  // Why a written-off station's identifiers are gaps: its record was lost, or it was written off
  // while a recovery of the line waited for it.
  struct WriteOffReasons {
    std::string lost;
    std::string awaited;
  };
  // A bench that cannot come back (its record lost, its PC replaced, renamed), by its station
  // name: every identifier of the blocks the line gave it that is on no row and in no gap becomes
  // a gap with the reason of `reasons` that applies, its blocks cannot be claimed again, and the
  // places it holds in orders are given back. A recovery waiting for it waits no longer; `above`
  // (>= 0) moves the counter past identifiers the station may have taken that the line has no
  // record of, as a gap.
  std::string WriteOff(const std::string& station, const WriteOffReasons& reasons,
                       std::int64_t above, WrittenOff& result);
  // Whether the line has a record of giving `id` to `station`: a block of that station's (or held
  // by `holder`, a copy of its folder under another name that claimed it) or a gap of its covers
  // it. Another station's block over the same number is no such record: the line gave it again.
  std::string BlockCovers(std::int64_t id, const std::string& station, const std::string& holder,
                          bool& covered);
};

}  // namespace quellmark

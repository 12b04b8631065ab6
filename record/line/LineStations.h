// What the line's ports are doing now (quellmark_stations), for the line's page. On PostgreSQL a
// state is written at the server's time and read back in this computer's clock
// (ReadStationStates), so that a bench's silence is judged by one clock whatever each bench's and
// reader's say.
#pragma once

#include <string>
#include <vector>

#include "record/StationState.h"
#include "record/line/LineSession.h"

namespace quellmark {
namespace line {
class Connection;
struct Param;
}  // namespace line

class LineStations : public virtual LineSession {
 public:
  explicit LineStations(std::string connection, bool streams = true)
      : LineSession(std::move(connection), streams) {}

  // As Store's of the same names.
  std::string PutStations(const StationStates& states);
  std::string ReadStations(StationStates& states);
};

// The states of the line's ports that `rest` selects (what follows "FROM quellmark_stations s":
// a condition, an order, with `params`), read on `c` with the server's time in the same statement:
// each state's time is moved into this computer's clock.
std::string ReadStationStates(line::Connection& c, const std::string& rest,
                              const std::vector<line::Param>& params, StationStates& states);

}  // namespace quellmark

// What the line's ports are doing now (quellmark_stations), for the line's page. On PostgreSQL a
// state is written at the server's time and read back in this computer's clock (ToThisClock), so
// that a bench's silence is judged by one clock whatever each bench's and reader's say.
#pragma once

#include <chrono>
#include <string>

#include "record/StationState.h"
#include "record/line/LineSession.h"

namespace quellmark {

class LineStations : public virtual LineSession {
 public:
  explicit LineStations(std::string connection, bool streams = true)
      : LineSession(std::move(connection), streams) {}

  // As Store's of the same names.
  std::string PutStations(const StationStates& states);
  std::string ReadStations(StationStates& states);
};

// Moves each state's time, as the server wrote it, by `offset` (line::ClockOffset): a time of this
// computer's clock.
void ToThisClock(StationStates& states, std::chrono::system_clock::duration offset);

}  // namespace quellmark

// What the line's ports are doing now (quellmark_stations), for the line's page.
#pragma once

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

}  // namespace quellmark

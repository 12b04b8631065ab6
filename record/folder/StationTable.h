// What the folder's ports are doing now (table stations), for the line's page: one row per
// station and port, replaced by each write. A view of the moment, not part of the record's
// history: the jobs' rows are JobRows'.
#pragma once

#include <filesystem>
#include <string>

#include "record/StationState.h"
#include "record/folder/RecordFile.h"

namespace quellmark {

class StationTable : public virtual RecordFile {
 public:
  explicit StationTable(std::filesystem::path file = kRecordFileName)
      : RecordFile(std::move(file)) {}

  // Replaces the row of `state`'s station and port. Empty on success, else why not.
  std::string PutStations(const StationStates& states) const;
  std::string PutStation(const StationState& state) const { return PutStations({state}); }
  // Every station's ports, by station and port; none before the first write.
  std::string ReadStations(StationStates& states) const;
};

}  // namespace quellmark

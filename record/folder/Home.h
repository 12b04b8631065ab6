// Where the folder's counter lives: the computer and the folder the record was made in (table
// home), and every move of it the operator confirmed (table moves). A folder copied or moved
// without a line is a second counter: it hands out identifiers only once told that it is the
// bench now. Who asks and who answers is the jobs' (jobs/Identifiers).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "record/folder/RecordFile.h"

namespace quellmark {

struct FolderHome {
  std::string station;  // the computer's name
  std::string folder;   // the folder's absolute path
};

class HomeTable : public virtual RecordFile {
 public:
  explicit HomeTable(std::filesystem::path file = kRecordFileName) : RecordFile(std::move(file)) {}

  // The home the record holds; nothing before the first write of it (or no record). A reader.
  std::string ReadHome(std::optional<FolderHome>& home) const;
  // Makes `here` the home; with a home there already, the move is noted.
  std::string MoveHome(const FolderHome& here) const;
};

}  // namespace quellmark

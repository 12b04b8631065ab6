// The file every room of the folder's record works on. Each room (JobRows, IdentifierLedger,
// LineQueue, StationTable) is a view of the same file; ProductionRecord is all of them at once.
#pragma once

#include <filesystem>

namespace quellmark {

inline constexpr const char* kRecordFileName = "production.sqlite";
// The schema this program writes (kept in the file's user_version; record/folder/Schema).
inline constexpr int kRecordSchemaVersion = 8;

class RecordFile {
 public:
  explicit RecordFile(std::filesystem::path file) : file_(std::move(file)) {}
  // Copied, never moved: the rooms share this one base, and a move through each of them would
  // leave it empty for the others.
  RecordFile(const RecordFile&) = default;
  RecordFile& operator=(const RecordFile&) = default;
  const std::filesystem::path& file() const { return file_; }

 protected:
  std::filesystem::path file_;
};

}  // namespace quellmark

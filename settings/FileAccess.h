// The files the tool is given by name: the settings file, the boot request, the firmware image,
// the program file and the event log. Only regular files are opened, without waiting: a named
// pipe, a directory or a device in their place is refused at once instead of blocking the tool,
// and no file is read beyond a bound. Also the lock that lets one process at a time count device
// identifiers in a folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace quellmark {

struct FileRead {
  enum Status { kOk, kMissing, kUnreadable };
  Status status = kMissing;
  std::string bytes;        // the whole file when kOk
  std::uint64_t size = 0;   // the file's size whenever it could be measured
  std::string error;        // why it is missing or unreadable, for the operator
  bool ok() const { return status == kOk; }
};

// Reads a whole regular file of at most `max_bytes` bytes. A file that is larger, is no regular
// file or cannot be read is kUnreadable; one that does not exist is kMissing.
FileRead ReadRegularFile(const std::filesystem::path& file, std::uint64_t max_bytes);

// Opens a file for appending text, creating it when missing; nothing when it exists but is no
// regular file or cannot be opened without waiting.
std::FILE* OpenAppendFile(const std::filesystem::path& file);

// An exclusive hold on a lock file, released when destroyed (or when the process ends, however
// it ends).
class FileLock {
 public:
  virtual ~FileLock() = default;
  // Takes the lock, creating the file when missing; nothing when another process holds it
  // (`held_elsewhere`, and `error` names the holder where it is known) or it cannot be taken
  // (`error` says why).
  static std::unique_ptr<FileLock> TryAcquire(const std::filesystem::path& file,
                                              std::string& error, bool& held_elsewhere);
  // True while the file at the path the lock was taken at is still the file it holds. A lock
  // file removed (or replaced) under its holder keeps nobody out any more: another process can
  // take a new one at the same path. (On Windows the held file cannot be removed.)
  virtual bool StillTheFile() const { return true; }
};

}  // namespace quellmark

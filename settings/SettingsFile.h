// The settings file as one document: read from the disk once, when a process opens its folder,
// and written only by a change that makes it hold something else. Every section of it is a view
// of the same document (the device's [Quellmark], the line's [Line], the bench's [Bench]), so that
// no part of the program reads the file again for its own keys. Another program's edit made while
// the file is in use is found before the next write (the file's time and size have changed), read,
// and kept where the write does not change it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/ProfileFile.h"

namespace quellmark {

class SettingsFile {
 public:
  explicit SettingsFile(std::filesystem::path file);
  SettingsFile(const SettingsFile&) = delete;
  SettingsFile& operator=(const SettingsFile&) = delete;

  const std::filesystem::path& path() const { return file_; }

  // Reads the file from the disk: the first read, or a read again on purpose.
  void Read();
  // How the last read found the file, and why it could not be read (kUnreadable).
  ProfileFile::Status status() const;
  std::string error() const;
  // The document as last read or written.
  ProfileDocument document() const;
  // The trimmed value of `key` in `section`; nothing when absent.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Reads the file again when it changed on the disk since it was last read or written here;
  // true when it did, with `before` (when given) receiving the document as it stood until then.
  bool Refresh(ProfileDocument* before = nullptr);
  // Sets keys of `section` (creating it, and the file, when missing) and writes the file in one
  // crash-safe replacement when that changes what it holds; nothing is written for a change that
  // leaves the file as it is (it is only asked whether it could be). A file found changed on the
  // disk is read first (Refresh). False, with `error`, when the file cannot be read or written: a
  // file that is there but cannot be read is never written.
  bool Set(std::string_view section, const std::vector<std::pair<std::string, std::string>>& entries,
           std::string* error = nullptr);

  // How often the file was read from the disk and written to it by this process.
  int reads() const;
  int writes() const;

 private:
  using Stamp = std::pair<std::filesystem::file_time_type, std::uintmax_t>;
  static std::optional<Stamp> StampOf(const std::filesystem::path& file);
  void ReadLocked();
  bool RefreshLocked(ProfileDocument* before);

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  ProfileFile read_;
  // The bytes the file holds as last read or written here; nothing when it is missing.
  std::optional<std::string> bytes_;
  std::optional<Stamp> stamp_;
  int reads_ = 0;
  int writes_ = 0;
};

}  // namespace quellmark

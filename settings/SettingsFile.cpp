/*
 * Keeps one settings file in memory together with its bytes and a stamp of its time and size, all
 * guarded by one mutex. Read loads the file, Refresh loads it again when the stamp differs, and
 * Set refreshes, edits a copy, writes it and then takes it over. The methods ending in Locked
 * expect the caller to hold the mutex, which is not recursive, so they must not call the public
 * ones.
 */
#include "settings/SettingsFile.h"

#include "settings/AtomicFile.h"
#include "settings/FileAccess.h"

namespace quellmark {

SettingsFile::SettingsFile(std::filesystem::path file) : file_(std::move(file)) {}

// A file whose time or size cannot be had gives nothing. Two such results compare equal, so a file
// that stays missing is not read again, while one that appears is.
std::optional<SettingsFile::Stamp> SettingsFile::StampOf(const std::filesystem::path& file) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return Stamp(time, size);
}

void SettingsFile::ReadLocked() {
  ++reads_;
  // The old document goes first, so a failed read leaves an empty one and not stale values.
  read_ = ProfileFile{};
  bytes_.reset();
  // The time before the read: an edit while it reads is found by the next look.
  stamp_ = StampOf(file_);
  const FileRead read = ReadRegularFile(file_, kMaxProfileFileBytes);
  if (read.status == FileRead::kMissing) return;
  read_.status = ProfileFile::kUnreadable;
  if (!read.ok()) {
    read_.error = read.error;
    return;
  }
  auto doc = ProfileDocument::Decode(read.bytes, read_.error);
  if (!doc) return;
  read_.status = ProfileFile::kRead;
  read_.doc = std::move(*doc);
  bytes_ = read.bytes;
}

void SettingsFile::Read() {
  std::lock_guard lock(mutex_);
  ReadLocked();
}

ProfileFile::Status SettingsFile::status() const {
  std::lock_guard lock(mutex_);
  return read_.status;
}

std::string SettingsFile::error() const {
  std::lock_guard lock(mutex_);
  return read_.error;
}

// Returns a copy, because a reference would be used after the lock is released.
ProfileDocument SettingsFile::document() const {
  std::lock_guard lock(mutex_);
  return read_.doc;
}

std::optional<std::string> SettingsFile::Get(std::string_view section, std::string_view key) const {
  std::lock_guard lock(mutex_);
  return read_.doc.Get(section, key);
}

bool SettingsFile::RefreshLocked(ProfileDocument* before) {
  if (StampOf(file_) == stamp_) return false;
  // Must come before ReadLocked, which replaces the document.
  if (before) *before = read_.doc;
  ReadLocked();
  return true;
}

bool SettingsFile::Refresh(ProfileDocument* before) {
  std::lock_guard lock(mutex_);
  return RefreshLocked(before);
}

bool SettingsFile::Set(std::string_view section,
                       const std::vector<std::pair<std::string, std::string>>& entries,
                       std::string* error) {
  std::lock_guard lock(mutex_);
  // Takes in an edit made on the disk, so the entries are applied on top of it. It also loads an
  // existing file that was never read.
  RefreshLocked(nullptr);
  if (read_.status == ProfileFile::kUnreadable) {
    if (error) *error = read_.error;
    return false;
  }
  // Works on a copy, so a failed write leaves the document in memory matching what was last read
  // or written.
  ProfileDocument doc = read_.doc;
  for (const auto& [key, value] : entries) doc.Set(section, key, value);
  std::string bytes = doc.Encode();
  // What the file holds already is not written again: its time stays, and no reader is woken.
  // It could be written all the same: a save that succeeds says that the next one can.
  if (bytes_ && *bytes_ == bytes) {
    const std::string refused = FileRefusesWrites(file_);
    if (!refused.empty() && error) *error = refused;
    return refused.empty();
  }
  std::string why;
  if (!ReplaceFileContents(file_, bytes, &why)) {
    if (error) *error = why;
    return false;
  }
  ++writes_;
  read_.status = ProfileFile::kRead;
  read_.doc = std::move(doc);
  bytes_ = std::move(bytes);
  // Without a new stamp, the next Refresh would take this write for another program's edit.
  stamp_ = StampOf(file_);
  return true;
}

int SettingsFile::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

int SettingsFile::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace quellmark

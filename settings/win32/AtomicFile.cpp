/*
 * Replaces a settings file's contents so that a failed write does not touch the old file.
 * ReplaceFileContents writes everything to a temporary file in the same folder, flushes and closes
 * it, and only then swaps it in under the real name. Where the folder denies a new file but the
 * target exists, it turns to RewriteInPlace. Both routes share WriteAll and report failure as
 * false plus an optional text that holds just the Windows error number.
 */
#include <windows.h>

#include <random>
#include <string>

#include "settings/AtomicFile.h"

namespace quellmark {
namespace {

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

std::string CodeText(DWORD code) {
  return "Windows error " + std::to_string(code);
}

bool WriteAll(HANDLE handle, std::string_view contents) {
  while (!contents.empty()) {
    DWORD written = 0;
    // A chunk is at most 1 MiB, which fits a DWORD whatever the size of the contents: 2.5 MiB goes
    // out as 1, 1 and 0.5 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 20));
    if (!WriteFile(handle, contents.data(), chunk, &written, nullptr) || written == 0) return false;
    contents.remove_prefix(written);
  }
  return true;
}

// Rewrites an existing file where it stands, where no new file can be made beside it.
bool RewriteInPlace(const std::filesystem::path& file, std::string_view contents,
                    std::string* error) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return Fail(error, CodeText(GetLastError()));
  // OPEN_EXISTING keeps the old length, so SetEndOfFile must follow the write: 4 bytes written
  // over 10 would otherwise leave the old last 6 behind.
  bool ok = WriteAll(handle, contents) && SetEndOfFile(handle) && FlushFileBuffers(handle);
  const DWORD code = ok ? 0 : GetLastError();
  ok = CloseHandle(handle) && ok;
  return ok ? true : Fail(error, CodeText(code));
}

}  // namespace

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view contents,
                         std::string* error) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // INVALID_FILE_ATTRIBUTES has all bits set, so `exists` must be tested before any single
  // attribute bit.
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(error, "not a regular file");
  // A read-only settings file stays as it is.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return Fail(error, "the file is read-only");
  }

  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD create_error = 0;
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = dir / (L"." + file.filename().wstring() + L"." + std::to_wstring(rng() % 1000000000ULL));
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    create_error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    // Only a name already taken is worth another random number; other errors would come back on
    // each attempt.
    if (handle == INVALID_HANDLE_VALUE && create_error != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    if (exists && create_error == ERROR_ACCESS_DENIED) return RewriteInPlace(file, contents, error);
    return Fail(error, CodeText(create_error));
  }
  bool ok = WriteAll(handle, contents);
  // Flush and close stand left of `&& ok` so that they run even after a failed write.
  ok = FlushFileBuffers(handle) && ok;
  ok = CloseHandle(handle) && ok;
  if (ok) {
    // Replacing an existing file keeps its attributes and access rights.
    ok = exists ? ReplaceFileW(file.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                               nullptr, nullptr) != 0
                : false;
    if (!ok) {
      ok = MoveFileExW(temp.c_str(), file.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    }
  }
  if (!ok) {
    const DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    return Fail(error, CodeText(code));
  }
  return true;
}

}  // namespace quellmark

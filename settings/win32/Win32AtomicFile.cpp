/*
 * Replaces settings files through a temporary file beside them, and tells in advance whether a
 * write would be refused. ReplaceFileContents fills, flushes and closes the temporary file before
 * swapping it in, or rewrites the target in place when the folder denies new files.
 * FileRefusesWrites and FolderRefusesNewFiles try a real open or create and return the reason as
 * text, empty when nothing stands in the way. System errors from all of these pass through
 * CodeText, which puts words beside the number.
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

// What went wrong in words (the system's, in its language), with the number for a search.
std::string CodeText(DWORD code) {
  // This code gets a fixed English text and skips the system's message, so its wording does not
  // vary with the system language.
  if (code == ERROR_ACCESS_DENIED) {
    return "access denied: this user may not write here (Windows error 5)";
  }
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string words;
  if (length > 0 && buffer != nullptr) {
    // The length is passed explicitly, so `bytes` counts no terminating null and the string is
    // sized to exactly the converted text.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                          nullptr, nullptr);
    words.resize(static_cast<std::size_t>(bytes > 0 ? bytes : 0));
    if (bytes > 0) {
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), words.data(), bytes,
                          nullptr, nullptr);
    }
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, and LocalFree is the
  // matching release.
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a full stop and a line break; both go so that the number can follow, as
  // in "The system cannot find the path specified (Windows error 3)".
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' ||
                            words.back() == '.')) {
    words.pop_back();
  }
  const std::string number = "Windows error " + std::to_string(code);
  return words.empty() ? number : words + " (" + number + ")";
}

bool WriteAll(HANDLE handle, std::string_view contents) {
  while (!contents.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 20));
    // A call that succeeds but writes nothing counts as failure, since `contents` would not shrink
    // and the loop would never end.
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
  bool ok = WriteAll(handle, contents) && SetEndOfFile(handle) && FlushFileBuffers(handle);
  // The code is read before CloseHandle, which may set a last error of its own.
  const DWORD code = ok ? 0 : GetLastError();
  ok = CloseHandle(handle) && ok;
  return ok ? true : Fail(error, CodeText(code));
}

}  // namespace

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view contents,
                         std::string* error) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(error, "not a regular file");
  // A read-only settings file stays as it is.
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return Fail(error, "the file is read-only");
  }

  std::filesystem::path dir = file.parent_path();
  // A bare file name has an empty parent path, which stands for the current directory.
  if (dir.empty()) dir = ".";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD create_error = 0;
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    // The temporary file sits in the target's own folder so that the swap stays on one volume.
    // "app.ini" might become ".app.ini.48213377".
    temp = dir / (L"." + file.filename().wstring() + L"." + std::to_wstring(rng() % 1000000000ULL));
    // CREATE_NEW fails if the name exists, so a file that someone else made is never overwritten.
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    create_error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (handle == INVALID_HANDLE_VALUE && create_error != ERROR_FILE_EXISTS) break;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    // The folder may deny new files while the existing file itself can still be written. A missing
    // target has no such way out.
    if (exists && create_error == ERROR_ACCESS_DENIED) return RewriteInPlace(file, contents, error);
    return Fail(error, CodeText(create_error));
  }
  bool ok = WriteAll(handle, contents);
  ok = FlushFileBuffers(handle) && ok;
  ok = CloseHandle(handle) && ok;
  if (ok) {
    // Replacing an existing file keeps its attributes and access rights.
    ok = exists ? ReplaceFileW(file.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                               nullptr, nullptr) != 0
                : false;
    // A new file takes this path directly, as ReplaceFileW needs an existing target. It is also
    // the second try when ReplaceFileW fails.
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

// Returns an empty string when the file can be opened for writing. An existing file is judged by
// itself and not by its folder, because ReplaceFileContents can rewrite it in place where the
// folder denies new files.
std::string FileRefusesWrites(const std::filesystem::path& file) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const std::filesystem::path dir = file.parent_path();
    // A file that does not exist yet depends on whether its folder takes new ones.
    return FolderRefusesNewFiles(dir.empty() ? std::filesystem::path(".") : dir);
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "not a regular file";
  if (attributes & FILE_ATTRIBUTE_READONLY) return "the file is read-only";
  // Opened for writing and closed at once: nothing of it changes.
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return CodeText(GetLastError());
  CloseHandle(handle);
  return {};
}

std::string FolderRefusesNewFiles(const std::filesystem::path& folder) {
  std::mt19937_64 rng(std::random_device{}());
  const std::filesystem::path probe = (folder.empty() ? std::filesystem::path(".") : folder) /
                                      (".quellmark-probe-" + std::to_string(rng() % 1000000000ULL));
  // Creating a file is the test itself, as it meets the same checks as the temporary file in
  // ReplaceFileContents. With FILE_FLAG_DELETE_ON_CLOSE the probe disappears when the handle is
  // closed below.
  const HANDLE handle = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return CodeText(GetLastError());
  CloseHandle(handle);
  return {};
}

}  // namespace quellmark

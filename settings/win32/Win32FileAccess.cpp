/*
 * Opens files for three uses: reading one whole within a size limit, appending through a C stream,
 * and holding one as a lock. Each goes through OpenDiskFile, which turns away anything that is not
 * a disk file and hands back the Windows error code. The callers then turn that code into a
 * status, a null pointer or a text from ErrorText. Handles have one owner at a time, and each
 * early exit closes what it has opened.
 */
#include <windows.h>

#include <cstdio>
#include <io.h>
#include <fcntl.h>

#include "settings/FileAccess.h"

namespace quellmark {
namespace {

// Owns the handle from TryAcquire. Holding it open is the lock, and destroying the object releases
// it; the file itself stays on disk.
class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(HANDLE handle) : handle_(handle) {}
  ~Win32FileLock() override { CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (text != nullptr) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // With a length of -1 the count includes the terminating null, so the string is one shorter
    // than `n`.
    out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    LocalFree(text);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
    out.pop_back();
  }
  return out.empty() ? "error " + std::to_string(error) : out;
}

// Opens a file that must be a disk file; INVALID_HANDLE_VALUE otherwise, with `error` set.
HANDLE OpenDiskFile(const std::filesystem::path& file, DWORD access, DWORD share, DWORD create,
                    DWORD& error) {
  HANDLE handle = CreateFileW(file.c_str(), access, share, nullptr, create,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return handle;
  }
  // CreateFileW also opens devices and pipes: "NUL", for one, opens without error but is a
  // character device.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    error = ERROR_BAD_FILE_TYPE;
    return INVALID_HANDLE_VALUE;
  }
  error = 0;
  return handle;
}

}  // namespace

FileRead ReadRegularFile(const std::filesystem::path& file, std::uint64_t max_bytes) {
  FileRead result;
  if (file.empty()) {
    result.error = "no file name";
    return result;
  }
  DWORD error = 0;
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // Checked ahead of the open, because CreateFileW without backup semantics refuses a directory
  // with a plain access error, which would hide the real reason.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    result.status = FileRead::kUnreadable;
    result.error = "a directory, not a file";
    return result;
  }
  HANDLE handle = OpenDiskFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, error);
  if (handle == INVALID_HANDLE_VALUE) {
    result.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                        ? FileRead::kMissing
                        : FileRead::kUnreadable;
    result.error = error == ERROR_BAD_FILE_TYPE ? "not a regular file" : ErrorText(error);
    return result;
  }
  // From here on the result is unreadable until the whole file has been read, so the failure
  // branches need to set only the text.
  result.status = FileRead::kUnreadable;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) {
    result.error = ErrorText(GetLastError());
  } else if (static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    // The true size is reported even though no bytes are read. A file of exactly `max_bytes` is
    // still accepted.
    result.size = static_cast<std::uint64_t>(size.QuadPart);
    result.error = "larger than " + std::to_string(max_bytes) + " bytes";
  } else {
    result.size = static_cast<std::uint64_t>(size.QuadPart);
    result.bytes.resize(static_cast<std::size_t>(result.size));
    std::size_t done = 0;
    while (done < result.bytes.size()) {
      DWORD n = 0;
      // ReadFile may return less than asked, hence the loop. Success with 0 bytes means the end
      // came early, as when the file was cut short after its size was taken.
      if (!ReadFile(handle, result.bytes.data() + done,
                    static_cast<DWORD>(result.bytes.size() - done), &n, nullptr) ||
          n == 0) {
        break;
      }
      done += n;
    }
    if (done == result.bytes.size()) {
      result.status = FileRead::kOk;
    } else {
      result.error = "could not be read in full";
      // A partial read is dropped so that a caller never gets half a file. An empty file skips the
      // loop and is kOk with no bytes.
      result.bytes.clear();
    }
  }
  CloseHandle(handle);
  return result;
}

std::FILE* OpenAppendFile(const std::filesystem::path& file) {
  DWORD error = 0;
  // FILE_APPEND_DATA without general write access makes writes land at the end of the file, and
  // OPEN_ALWAYS creates the file if it is missing.
  HANDLE handle = OpenDiskFile(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_ALWAYS, error);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // Binary: the log's lines bring their own "\r\n", which text mode wrote as "\r\r\n".
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* out = _fdopen(fd, "ab");
  // The descriptor took over the handle in _open_osfhandle, so _close releases both and
  // CloseHandle must not be called as well. On success the stream owns them, and the caller's
  // fclose ends it.
  if (out == nullptr) _close(fd);
  return out;
}

std::unique_ptr<FileLock> FileLock::TryAcquire(const std::filesystem::path& file,
                                              std::string& error, bool& held_elsewhere) {
  DWORD code = 0;
  held_elsewhere = false;
  // No sharing: a second open, by any process, fails while this handle is held.
  HANDLE handle = OpenDiskFile(file, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, code);
  if (handle == INVALID_HANDLE_VALUE) {
    // Only a sharing violation means that someone else has the file open. It leaves `error` empty,
    // so callers must look at `held_elsewhere` to tell it from a real failure.
    held_elsewhere = code == ERROR_SHARING_VIOLATION;
    error = held_elsewhere ? "" : ErrorText(code);
    return nullptr;
  }
  return std::make_unique<Win32FileLock>(handle);
}

}  // namespace quellmark

#include <windows.h>

#include <random>
#include <string>

#include "settings/AtomicFile.h"

namespace quellmark {

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view contents) {
  const DWORD attributes = GetFileAttributesW(file.c_str());
  // A read-only settings file stays as it is.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;

  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path temp;
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && handle == INVALID_HANDLE_VALUE; ++attempt) {
    temp = dir / (L"." + file.filename().wstring() + L"." + std::to_wstring(rng() % 1000000000ULL));
    handle = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  while (ok && !contents.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents.size(), 1u << 20));
    ok = WriteFile(handle, contents.data(), chunk, &written, nullptr) && written > 0;
    contents.remove_prefix(written);
  }
  ok = FlushFileBuffers(handle) && ok;
  ok = CloseHandle(handle) && ok;
  if (ok) {
    ok = MoveFileExW(temp.c_str(), file.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!ok) DeleteFileW(temp.c_str());
  return ok;
}

}  // namespace quellmark

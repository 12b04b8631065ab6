/*
 * Names this computer by its DNS host name in UTF-8, or "unknown" when Windows gives none or the
 * conversion fails.
 */
#include <windows.h>

#include "record/Station.h"

namespace quellmark {

std::string StationName() {
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "unknown";
  char utf8[1024] = {};
  // On success `size` is the length without the terminating null, so `n` excludes it too.
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), utf8,
                                    sizeof utf8 - 1, nullptr, nullptr);
  return n > 0 ? std::string(utf8, static_cast<std::size_t>(n)) : "unknown";
}

}  // namespace quellmark

#include <windows.h>

#include "record/StationName.h"

namespace quellmark {
namespace {

// When process `pid` started (its creation time, in 100 ns since 1601); 0 when it does not run.
unsigned long long StartOf(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  const bool timed = GetProcessTimes(process, &created, &exited, &kernel, &user);
  CloseHandle(process);
  if (!running || !timed) return 0;
  return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace

std::string StationName() {
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return "unknown";
  char utf8[1024] = {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size), utf8, sizeof utf8 - 1,
                                    nullptr, nullptr);
  return n > 0 ? std::string(utf8, static_cast<std::size_t>(n)) : "unknown";
}

std::string ThisProcess() {
  const DWORD pid = GetCurrentProcessId();
  // A process number is not reused while its process runs; its creation time tells a later one
  // with the same number apart, across boots too.
  return StationName() + "|-|" + std::to_string(pid) + "|" + std::to_string(StartOf(pid));
}

bool ProcessRunning(const std::string& owner) {
  const auto o = ParseOwner(owner);
  if (!o || o->host != StationName()) return false;
  const unsigned long long now = StartOf(static_cast<DWORD>(std::stoul(o->pid)));
  return now != 0 && std::to_string(now) == o->start;
}

}  // namespace quellmark

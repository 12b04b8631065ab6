#include <unistd.h>

#include <fstream>
#include <sstream>

#include "record/Station.h"

namespace quellmark {
namespace {

// The start of process `pid` in clock ticks since boot (field 22 of its stat); empty when there
// is no such process, or only its exit status is left (a zombie).
std::string StartOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return {};
  // The name (field 2) may hold spaces: fields are counted after its closing parenthesis.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int n = 3; n <= 22 && fields >> field; ++n) {
    if (n == 3 && (field == "Z" || field == "X")) return {};
    if (n == 22) return field;
  }
  return {};
}

std::string BootId() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

}  // namespace

std::string StationName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

std::string ThisProcess() {
  const std::string pid = std::to_string(::getpid());
  return StationName() + "|" + BootId() + "|" + pid + "|" + StartOf(pid);
}

bool ProcessRunning(const std::string& owner) {
  // host|boot|pid|start
  std::istringstream parts(owner);
  std::string host, boot, pid, start;
  if (!std::getline(parts, host, '|') || !std::getline(parts, boot, '|') ||
      !std::getline(parts, pid, '|') || !std::getline(parts, start)) {
    return false;
  }
  if (host != StationName() || boot != BootId() || pid.empty() ||
      pid.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const std::string now = StartOf(pid);
  return !now.empty() && now == start;
}

}  // namespace quellmark

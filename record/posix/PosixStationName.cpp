#include <unistd.h>

#include <fstream>
#include <sstream>

#include "record/StationName.h"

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
  const auto o = ParseOwner(owner);
  if (!o || o->host != StationName() || o->boot != BootId()) return false;
  const std::string now = StartOf(o->pid);
  return !now.empty() && now == o->start;
}

}  // namespace quellmark

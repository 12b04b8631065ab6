#include <unistd.h>

#include "record/Station.h"

namespace quellmark {

std::string StationName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
  return name;
}

}  // namespace quellmark

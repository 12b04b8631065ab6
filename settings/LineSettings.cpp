#include "settings/LineSettings.h"

#include <algorithm>
#include <cctype>

#include "settings/DeviceSettings.h"
#include "settings/ProfileFile.h"

namespace quellmark {
namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// True when a connection string names a password (PWD=..., PASSWORD=...), in any case.
bool HoldsPassword(const std::string& connection) {
  std::size_t start = 0;
  while (start <= connection.size()) {
    std::size_t end = connection.find(';', start);
    if (end == std::string::npos) end = connection.size();
    const std::string part = connection.substr(start, end - start);
    const auto eq = part.find('=');
    if (eq != std::string::npos) {
      std::string key = Upper(part.substr(0, eq));
      key.erase(0, key.find_first_not_of(" \t"));
      key.erase(key.find_last_not_of(" \t") + 1);
      if (key == "PWD" || key == "PASSWORD") return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

LineSettings ReadLineSettings(const std::filesystem::path& settings_file) {
  LineSettings line;
  const ProfileFile file = ReadProfileFile(settings_file);
  if (file.status != ProfileFile::kRead) return line;
  const auto dsn = file.doc.Get(kLineSection, "dsn");
  if (!dsn || dsn->empty()) return line;
  const std::string name = settings_file.filename().string();
  if (HoldsPassword(*dsn)) {
    line.error = name + ": the [Line] dsn holds a password; it belongs in the data source's own "
                        "store (the ODBC administrator, odbc.ini or the PostgreSQL password file)";
    return line;
  }
  line.connection = dsn->find('=') == std::string::npos ? "DSN=" + *dsn : *dsn;
  if (const auto block = file.doc.Get(kLineSection, "block")) {
    bool overflow = false;
    const std::int32_t size = ParseSettingInt(*block, &overflow);
    if (overflow || size < 1 || size > kMaxLineBlock) {
      line.error = name + ": the [Line] block takes a whole number from 1 to " +
                   std::to_string(kMaxLineBlock);
      line.connection.clear();
      return line;
    }
    line.block = size;
  }
  return line;
}

}  // namespace quellmark

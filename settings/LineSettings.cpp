/*
 * Turns the [Line] section of a settings document into a LineSettings value that holds either a
 * usable connection string or an error. LineSettingsOf takes the dsn first, has HoldsPassword
 * check it, and then applies the block size. HoldsPassword and ConnectionKeys both split the
 * string with ConnectionParts, so the check and the listing of keys agree on where a key begins.
 * No state is kept between calls.
 */
#include "settings/LineSettings.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "settings/DeviceSettings.h"
#include "settings/ProfileFile.h"
#include "settings/SettingsFile.h"

namespace quellmark {
namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

struct ConnectionPart {
  std::string key;
  std::string value;
};

// The key=value parts of an ODBC connection string; a value in braces may hold ';' and '}}'.
std::vector<ConnectionPart> ConnectionParts(const std::string& text) {
  std::vector<ConnectionPart> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t eq = text.find('=', i);
    const std::size_t semi = text.find(';', i);
    // A stretch with no '=' before its ';' is skipped: in "foo;DSN=a" the ';' at 3 comes before
    // the '=' at 7, so the scan goes on at 4.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      if (semi == std::string::npos) break;
      i = semi + 1;
      continue;
    }
    ConnectionPart part;
    part.key = text.substr(i, eq - i);
    // A key of blanks alone is erased whole here, since npos as a count means the rest; the next
    // line then works on an empty string.
    part.key.erase(0, part.key.find_first_not_of(" \t"));
    part.key.erase(part.key.find_last_not_of(" \t") + 1);
    i = eq + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i < text.size() && text[i] == '{') {
      // Inside braces '}}' stands for one '}' and a single '}' ends the value, so {x;}}y} is read
      // as x;}y.
      for (++i; i < text.size(); ++i) {
        if (text[i] == '}') {
          if (i + 1 < text.size() && text[i + 1] == '}') {
            part.value += '}';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        part.value += text[i];
      }
      // Whatever stands between the closing brace and the next ';' is dropped.
      const std::size_t next = text.find(';', i);
      i = next == std::string::npos ? text.size() : next + 1;
    } else {
      const std::size_t next = text.find(';', i);
      part.value = text.substr(i, next == std::string::npos ? std::string::npos : next - i);
      i = next == std::string::npos ? text.size() : next + 1;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

std::string Squeezed(std::string text) {
  text = Upper(std::move(text));
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](unsigned char c) { return std::isspace(c) != 0; }),
             text.end());
  return text;
}

// True when a connection string carries a password: a PWD or PASSWORD key, or a value that passes
// one on (PostgreSQL's pqopt={password=...}, a nested connection string).
bool HoldsPassword(const std::string& connection) {
  for (const auto& part : ConnectionParts(connection)) {
    // Squeezing makes " Pwd " compare equal to PWD, and lets the searches below find "pwd = x" as
    // PWD=X.
    const std::string key = Squeezed(part.key);
    if (key == "PWD" || key == "PASSWORD") return true;
    const std::string value = Squeezed(part.value);
    if (value.find("PASSWORD=") != std::string::npos || value.find("PWD=") != std::string::npos) {
      return true;
    }
  }
  // Whatever the parse made of it: a password named anywhere is refused.
  const std::string all = Squeezed(connection);
  return all.find("PASSWORD=") != std::string::npos || all.find("PWD=") != std::string::npos;
}

}  // namespace

// "DSN=a;Database=b" gives "a connection string with DSN, Database"; a bare source name has no '='
// and gives "(no keys)".
std::string ConnectionKeys(const std::string& connection) {
  std::string keys;
  for (const auto& part : ConnectionParts(connection)) {
    if (!keys.empty()) keys += ", ";
    keys += part.key;
  }
  return keys.empty() ? "(no keys)" : "a connection string with " + keys;
}

LineSettings LineSettingsOf(const SettingsFile& file) {
  LineSettings line;
  // A missing or unreadable file gives the unconfigured default with no error set; the caller
  // learns of an unreadable file from the SettingsFile itself.
  if (file.status() != ProfileFile::kRead) return line;
  const auto dsn = file.Get(kLineSection, "dsn");
  if (!dsn || dsn->empty()) return line;
  const std::string name = file.path().filename().string();
  // This comes before the connection is filled in, so a refused string is not handed on; the
  // message names the file and not the value.
  if (HoldsPassword(*dsn)) {
    line.error = name + ": the [Line] dsn holds a password; it belongs in the data source's own "
                        "store (the ODBC administrator, odbc.ini or the PostgreSQL password file)";
    return line;
  }
  line.connection = dsn->find('=') == std::string::npos ? "DSN=" + *dsn : *dsn;
  if (const auto block = file.Get(kLineSection, "block")) {
    bool overflow = false;
    const std::int32_t size = ParseSettingInt(*block, &overflow);
    if (overflow || size < 1 || size > kMaxLineBlock) {
      line.error = name + ": the [Line] block takes a whole number from 1 to " +
                   std::to_string(kMaxLineBlock);
      // The connection was set above, so it is emptied again: configured() must be false when an
      // error is given.
      line.connection.clear();
      return line;
    }
    line.block = size;
  }
  return line;
}

LineSettings ReadLineSettings(const std::filesystem::path& settings_file) {
  SettingsFile file(settings_file);
  // Until it is read, a SettingsFile has the status kMissing, and LineSettingsOf would return the
  // default.
  file.Read();
  return LineSettingsOf(file);
}

}  // namespace quellmark

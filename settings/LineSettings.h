// The line's database, named in a section of its own in the settings file:
//   [Line]
//   dsn=quellmark_line
//   block=20
// dsn: an ODBC data source name, or a connection string; block: identifiers reserved at a time.
// A value runs to the end of its line. The password never stands here: it comes from the data
// source's own store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quellmark {

inline constexpr const char* kLineSection = "Line";
inline constexpr int kDefaultLineBlock = 20;
inline constexpr int kMaxLineBlock = 1000;

struct LineSettings {
  // The ODBC connection string; empty when no line is configured (the tool works on its own).
  std::string connection;
  int block = kDefaultLineBlock;
  // Why the section cannot be used; empty when it can (or is absent).
  std::string error;

  bool configured() const { return !connection.empty(); }
};

// The keys of an ODBC connection string, without their values: "DSN, Database".
std::string ConnectionKeys(const std::string& connection);

class SettingsFile;

// The [Line] section of the settings file, as it was read. A bare name becomes "DSN=name". A
// connection string that holds a password, or a block size outside 1..1000, is refused (error).
LineSettings LineSettingsOf(const SettingsFile& settings_file);
// The same, reading the file at `settings_file` for it.
LineSettings ReadLineSettings(const std::filesystem::path& settings_file);

}  // namespace quellmark

#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quellmark::test {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The event log, byte for byte: each line ends in the one "\r\n" its caller wrote, on every
// platform.
inline std::string ReadLogText(const std::filesystem::path& path) { return ReadFile(path); }

// The texts of the event log's lines, without their 25-character stamps and "\r\n" line ends.
inline std::vector<std::string> LogLines(const std::filesystem::path& path) {
  const std::string all = ReadLogText(path);
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < all.size();) {
    auto end = all.find("\r\n", pos);
    if (end == std::string::npos) end = all.size();
    lines.push_back(all.substr(pos + 25, end - pos - 25));
    pos = end + 2;
  }
  return lines;
}

}  // namespace quellmark::test

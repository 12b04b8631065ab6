#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

// The event log as written through a text stream: where the platform writes line ends as CRLF,
// the caller's "\r\n" arrives as "\r\r\n". Returns the text with the caller's line ends.
inline std::string ReadLogText(const std::filesystem::path& path) {
  std::string text = ReadFile(path);
  for (std::size_t at; (at = text.find("\r\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

}  // namespace quellmark::test

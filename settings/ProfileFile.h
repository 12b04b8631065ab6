// Private-profile (INI) files as the settings file uses them: "[section]" headers and key=value
// lines. Section and key names match without regard to ASCII case, and spaces around names and
// values are ignored. Every line that is not touched by a write stays exactly as it was.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellmark {

class ProfileDocument {
 public:
  // Accepts LF and CRLF line ends; a later write keeps the line end style of the text.
  static ProfileDocument Parse(std::string_view text);

  // The trimmed value of the first matching key of the first matching section.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Reads a key like the platform's profile reader: the key's value, or `fallback` when the key
  // is absent, cut to buffer_chars - 1 characters. Returns the number of characters placed in
  // `out`; 0 for an absent key without fallback and for an empty value.
  std::size_t GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        std::string& out, std::size_t buffer_chars) const;

  // The document of a file; an empty one when the file is absent or unreadable.
  static ProfileDocument Read(const std::filesystem::path& file);

  // Replaces the value of an existing key, or appends the key at the end of its section, or
  // appends the section at the end of the document.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  std::string Serialize() const;

 private:
  std::vector<std::string> lines_;
  std::string eol_ = "\n";
  bool final_eol_ = true;
  bool bom_ = false;
};

// Writes keys of one section in a single crash-safe replacement of the file, creating the file
// and the section when they are missing. False when the file could not be replaced.
bool WriteProfileStrings(const std::filesystem::path& file, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace quellmark

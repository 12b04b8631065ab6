// Private-profile (INI) files as the settings file uses them: "[section]" headers and key=value
// lines. Section and key names match without regard to ASCII case, and spaces around names and
// values are ignored. Every line that is not touched by a write stays exactly as it was, and the
// file keeps its encoding: UTF-8 (with or without a byte-order mark) or UTF-16 with a byte-order
// mark, as the platform's own profile functions take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellmark {

// A settings file larger than this is not read.
inline constexpr std::uint64_t kMaxProfileFileBytes = 1 << 20;

class ProfileDocument {
 public:
  // Accepts LF and CRLF line ends; a later write keeps the line end style of the text.
  static ProfileDocument Parse(std::string_view utf8_text);

  // The document of a file's bytes; nothing, with `error` saying why, when they are in an
  // encoding that is not taken (a NUL byte without a UTF-16 byte-order mark, malformed text).
  static std::optional<ProfileDocument> Decode(std::string_view bytes, std::string& error);

  // The trimmed value of the first matching key of the first matching section.
  std::optional<std::string> Get(std::string_view section, std::string_view key) const;

  // Whether `key` is on a line before the first section's line, where a profile reader never
  // sees it.
  bool HasKeyBeforeAnySection(std::string_view key) const;

  // Reads a key like the platform's profile reader: the key's value, or `fallback` when the key
  // is absent, cut to buffer_chars - 1 characters. Returns the number of characters placed in
  // `out`; 0 for an absent key without fallback and for an empty value.
  std::size_t GetString(std::string_view section, std::string_view key, std::string_view fallback,
                        std::string& out, std::size_t buffer_chars) const;

  // Replaces the value of an existing key, or appends the key at the end of its section, or
  // appends the section at the end of the document.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  // The document as UTF-8 text, without a byte-order mark.
  std::string Serialize() const;
  // The document as the file's bytes, in the encoding it was read in.
  std::string Encode() const;

 private:
  enum class Encoding { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be };

  // The lines of UTF-8 text that has no byte-order mark (any it had is gone).
  static ProfileDocument ParseLines(std::string_view text);

  std::vector<std::string> lines_;
  // A file keeps the line ends it has; a new one gets the platform's.
#ifdef _WIN32
  std::string eol_ = "\r\n";
#else
  std::string eol_ = "\n";
#endif
  bool final_eol_ = true;
  Encoding encoding_ = Encoding::kUtf8;
};

// A settings file as read from the disk.
struct ProfileFile {
  enum Status { kRead, kMissing, kUnreadable };
  Status status = kMissing;
  ProfileDocument doc;  // empty unless kRead
  std::string error;    // why it is unreadable
};
ProfileFile ReadProfileFile(const std::filesystem::path& file);

// Writes keys of one section in a single crash-safe replacement of the file, creating the file
// and the section when they are missing. False, with `error` saying why, when the file could not
// be written; a file that exists but cannot be read is never overwritten.
bool WriteProfileStrings(const std::filesystem::path& file, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries,
                         std::string* error = nullptr);

}  // namespace quellmark

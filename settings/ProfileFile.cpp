#include "settings/ProfileFile.h"

#include <algorithm>

#include "settings/AtomicFile.h"
#include "settings/FileAccess.h"
#include "settings/TextCodec.h"

namespace quellmark {
namespace {

std::string_view Trim(std::string_view s) {
  // '\r' counts as space because stored lines keep the one from a CRLF ending; it must not become
  // part of a name or value.
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds A to Z by hand, so the result does not depend on the locale; bytes of non-ASCII characters
// must match exactly.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

// The section name of a header line, or nothing for any other line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  line.remove_prefix(1);
  const auto close = line.find(']');
  // Text after the ']' is ignored, and a header without one takes the rest of the line: "[ Line ]
  // x" and "[Line" both name Line. The view points into the caller's line and must not outlive it.
  return Trim(close == std::string_view::npos ? line : line.substr(0, close));
}

// The key of a key=value line; nothing for lines without "=".
std::optional<std::string_view> KeyOf(std::string_view line) {
  // The first '=' divides the line, so a value may hold more of them: "dsn=DSN=a" has the key dsn.
  // No comment syntax is known here: ";dsn=a" has the key ";dsn".
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(0, eq));
}

// A value is one line of the file: anything from a line break on would start a line of its own.
std::string_view OneLine(std::string_view value) {
  // With no line break the search gives npos and the whole value is kept; "20\n[Bench]" is cut to
  // "20", so a value cannot add a section.
  return value.substr(0, value.find_first_of("\r\n"));
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";

}  // namespace

ProfileDocument ProfileDocument::Parse(std::string_view text) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    ProfileDocument doc = ParseLines(text.substr(kUtf8Bom.size()));
    doc.encoding_ = Encoding::kUtf8Bom;
    return doc;
  }
  return ParseLines(text);
}

ProfileDocument ProfileDocument::ParseLines(std::string_view text) {
  ProfileDocument doc;
  const auto first_lf = text.find('\n');
  if (first_lf != std::string_view::npos) {
    // The first line end decides the style for lines added later; text without one keeps the
    // platform default set in the class.
    doc.eol_ = first_lf > 0 && text[first_lf - 1] == '\r' ? "\r\n" : "\n";
  }
  // Empty text counts as ended, so the first section added to it needs no repair of a line before
  // it.
  doc.final_eol_ = text.empty() || text.back() == '\n';
  std::size_t start = 0;
  // "a\n" gives the one line "a" with final_eol_ true, and "a\nb" gives two with it false. No
  // empty last line is stored, which is what lets Serialize rebuild the same text.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A line keeps its own "\r", so that lines no write touches are written back exactly.
    doc.lines_.emplace_back(line);
    start = end + 1;
  }
  return doc;
}

std::optional<std::string> ProfileDocument::Get(std::string_view section,
                                                std::string_view key) const {
  bool in_section = false;
  bool seen_section = false;
  for (const auto& line : lines_) {
    if (auto name = SectionOf(line)) {
      // Only the first section of that name counts.
      if (in_section) return std::nullopt;
      in_section = !seen_section && SameName(*name, section);
      seen_section = seen_section || in_section;
      continue;
    }
    if (!in_section) continue;
    auto k = KeyOf(line);
    // A carriage return inside a line ends its value, as it ends a value that is written.
    if (k && SameName(*k, key)) return std::string(Trim(OneLine(line.substr(line.find('=') + 1))));
  }
  return std::nullopt;
}

bool ProfileDocument::HasKeyBeforeAnySection(std::string_view key) const {
  for (const auto& line : lines_) {
    if (SectionOf(line)) return false;
    if (auto k = KeyOf(line); k && SameName(*k, key)) return true;
  }
  return false;
}

void ProfileDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  // New lines end as the file's first line does; a replaced line keeps its own ending.
  const std::string cr = eol_ == "\r\n" ? "\r" : "";
  const auto ending_of = [](const std::string& line) {
    return std::string(!line.empty() && line.back() == '\r' ? "\r" : "");
  };
  // The value is cut to one line before it is stored; otherwise the document in memory would
  // differ from what a later read of the file finds.
  std::string entry = std::string(key) + "=" + std::string(OneLine(value));
  std::optional<std::size_t> section_line;
  std::size_t last_entry = 0;  // line after which a new key goes
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (auto name = SectionOf(lines_[i])) {
      // The next header ends the search, so a later section of the same name is left alone, as Get
      // ignores it too.
      if (section_line) break;
      if (SameName(*name, section)) {
        section_line = i;
        last_entry = i;
      }
      continue;
    }
    if (!section_line) continue;
    if (auto k = KeyOf(lines_[i]); k && SameName(*k, key)) {
      lines_[i] = entry + ending_of(lines_[i]);
      return;
    }
    // Blank lines do not move the insertion point. With "[Line]", "dsn=a", "" and "[Bench]", a new
    // key goes in at index 2, and the blank line still separates the sections.
    if (!Trim(lines_[i]).empty()) last_entry = i;
  }
  if (section_line) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_entry + 1), entry + cr);
    return;
  }
  if (!lines_.empty() && !final_eol_) {
    // The last line gets its line end before the new section follows.
    final_eol_ = true;
    if (!cr.empty() && ending_of(lines_.back()).empty()) lines_.back() += cr;
  }
  std::string header(1, '[');
  header.append(section).push_back(']');
  lines_.push_back(header + cr);
  lines_.push_back(entry + cr);
}

std::optional<ProfileDocument> ProfileDocument::Decode(std::string_view bytes,
                                                      std::string& error) {
  // The UTF-16 marks are tried first: their bytes FF and FE cannot occur in UTF-8, so neither mark
  // can be mistaken for such text.
  for (const bool big_endian : {false, true}) {
    const auto bom = big_endian ? kUtf16BeBom : kUtf16LeBom;
    if (bytes.substr(0, bom.size()) != bom) continue;
    const auto text = Utf16ToUtf8(bytes.substr(bom.size()), big_endian);
    if (!text) {
      error = "not well-formed UTF-16 text";
      return std::nullopt;
    }
    // The byte-order mark is gone: what follows is text, even a character that looks like one.
    auto doc = ParseLines(*text);
    doc.encoding_ = big_endian ? Encoding::kUtf16Be : Encoding::kUtf16Le;
    return doc;
  }
  if (!IsTextUtf8(bytes)) {
    error = "not UTF-8 text (nor UTF-16 with a byte-order mark)";
    return std::nullopt;
  }
  return Parse(bytes);
}

std::string ProfileDocument::Encode() const {
  switch (encoding_) {
    case Encoding::kUtf8:
      return Serialize();
    case Encoding::kUtf8Bom:
      // The mark was removed before the lines were split, so it is put back here; left in, it
      // would have hidden a header on the first line.
      return std::string(kUtf8Bom) + Serialize();
    case Encoding::kUtf16Le:
      return std::string(kUtf16LeBom) + Utf8ToUtf16(Serialize(), false);
    case Encoding::kUtf16Be:
      return std::string(kUtf16BeBom) + Utf8ToUtf16(Serialize(), true);
  }
  return Serialize();
}

std::string ProfileDocument::Serialize() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    // Adds '\n' alone, since a CRLF line still carries its '\r'. The last line gets one only if
    // the text ended with a line end or Set has added one.
    if (i + 1 < lines_.size() || final_eol_) out += '\n';
  }
  return out;
}

std::size_t ProfileDocument::GetString(std::string_view section, std::string_view key,
                                       std::string_view fallback, std::string& out,
                                       std::size_t buffer_chars) const {
  const std::optional<std::string> value = Get(section, key);
  const std::string_view found = value ? std::string_view(*value) : fallback;
  // One place is kept for a terminator, so a buffer of 5 gives at most 4 characters. The test for
  // 0 keeps the unsigned subtraction from wrapping to a huge limit. The fallback is cut in the
  // same way, and a key with an empty value does not use it.
  out = std::string(PrefixOfChars(found, buffer_chars == 0 ? 0 : buffer_chars - 1));
  return CharCount(out);
}

ProfileFile ReadProfileFile(const std::filesystem::path& file) {
  ProfileFile result;
  const FileRead read = ReadRegularFile(file, kMaxProfileFileBytes);
  if (read.status == FileRead::kMissing) return result;
  // Set ahead of the checks, so that each early return below reports a file that is there but
  // cannot be used; kRead is given once decoding has succeeded.
  result.status = ProfileFile::kUnreadable;
  if (!read.ok()) {
    result.error = read.error;
    return result;
  }
  auto doc = ProfileDocument::Decode(read.bytes, result.error);
  if (!doc) return result;
  result.status = ProfileFile::kRead;
  result.doc = std::move(*doc);
  return result;
}

bool WriteProfileStrings(const std::filesystem::path& file, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries,
                         std::string* error) {
  ProfileFile read = ReadProfileFile(file);
  // A missing file passes this test with an empty document, which is how the file gets created. An
  // unreadable one must stop here, or its contents would be replaced by the new entries alone.
  if (read.status == ProfileFile::kUnreadable) {
    if (error) *error = read.error;
    return false;
  }
  for (const auto& [key, value] : entries) read.doc.Set(section, key, value);
  std::string why;
  const bool written = ReplaceFileContents(file, read.doc.Encode(), &why);
  if (!written && error) *error = why;
  return written;
}

}  // namespace quellmark

#include "settings/ProfileFile.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "settings/AtomicFile.h"
#include "settings/TextCodec.h"

namespace quellmark {
namespace {

std::string_view Trim(std::string_view s) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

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
  return Trim(close == std::string_view::npos ? line : line.substr(0, close));
}

// The key of a key=value line; nothing for lines without "=".
std::optional<std::string_view> KeyOf(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(0, eq));
}

// A value is one line of the file: anything from a line break on would start a line of its own.
std::string_view OneLine(std::string_view value) {
  return value.substr(0, value.find_first_of("\r\n"));
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

}  // namespace

ProfileDocument ProfileDocument::Parse(std::string_view text) {
  ProfileDocument doc;
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) {
    doc.bom_ = true;
    text.remove_prefix(kBom.size());
  }
  const auto first_lf = text.find('\n');
  if (first_lf != std::string_view::npos && first_lf > 0 && text[first_lf - 1] == '\r') {
    doc.eol_ = "\r\n";
  }
  doc.final_eol_ = text.empty() || text.back() == '\n';
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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
    if (k && SameName(*k, key)) return std::string(Trim(line.substr(line.find('=') + 1)));
  }
  return std::nullopt;
}

void ProfileDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(OneLine(value));
  std::optional<std::size_t> section_line;
  std::size_t last_entry = 0;  // line after which a new key goes
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (auto name = SectionOf(lines_[i])) {
      if (section_line) break;
      if (SameName(*name, section)) {
        section_line = i;
        last_entry = i;
      }
      continue;
    }
    if (!section_line) continue;
    if (auto k = KeyOf(lines_[i]); k && SameName(*k, key)) {
      lines_[i] = std::move(entry);
      return;
    }
    if (!Trim(lines_[i]).empty()) last_entry = i;
  }
  if (section_line) {
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_entry + 1), std::move(entry));
    return;
  }
  if (!lines_.empty() && !final_eol_) final_eol_ = true;
  std::string header(1, '[');
  header.append(section).push_back(']');
  lines_.push_back(std::move(header));
  lines_.push_back(std::move(entry));
}

std::string ProfileDocument::Serialize() const {
  std::string out = bom_ ? "\xEF\xBB\xBF" : "";
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    if (i + 1 < lines_.size() || final_eol_) out += eol_;
  }
  return out;
}

std::size_t ProfileDocument::GetString(std::string_view section, std::string_view key,
                                       std::string_view fallback, std::string& out,
                                       std::size_t buffer_chars) const {
  const std::optional<std::string> value = Get(section, key);
  const std::string_view found = value ? std::string_view(*value) : fallback;
  out = std::string(PrefixOfChars(found, buffer_chars == 0 ? 0 : buffer_chars - 1));
  return CharCount(out);
}

ProfileDocument ProfileDocument::Read(const std::filesystem::path& file) {
  return Parse(ReadWholeFile(file).value_or(std::string()));
}

bool WriteProfileStrings(const std::filesystem::path& file, std::string_view section,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
  auto doc = ProfileDocument::Read(file);
  for (const auto& [key, value] : entries) doc.Set(section, key, value);
  return ReplaceFileContents(file, doc.Serialize());
}

}  // namespace quellmark

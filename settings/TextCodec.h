// Narrow-text helpers. The settings file and file names are narrow text in the locale's encoding,
// which is UTF-8 on the platforms this tree builds for; a "character" is one encoded code point.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quellmark {

// The path UTF-8 text names, on every platform: a path made from a narrow string is read in the
// system's ANSI code page on Windows ("Größe" would become "GrÃ¶Ãe"). Every path made from text
// (an argument, a settings value, a record's folder) is made here.
std::filesystem::path PathFromUtf8(std::string_view text);

// Number of characters in s. A byte that cannot continue a sequence starts a new character.
std::size_t CharCount(std::string_view s);

// Columns s takes on a terminal: a wide character (CJK, Hangul, full-width forms, most emoji)
// two, a combining mark or a zero-width character none, any other one. Malformed bytes count one
// each.
std::size_t DisplayWidth(std::string_view s);

// The longest prefix of s that holds at most max_chars characters.
std::string_view PrefixOfChars(std::string_view s, std::size_t max_chars);

// True when s is well-formed UTF-8 without NUL characters.
bool IsTextUtf8(std::string_view s);

// UTF-16 code units, as bytes in the given order, to UTF-8; nothing when they are not well-formed
// UTF-16 or hold a NUL character.
std::optional<std::string> Utf16ToUtf8(std::string_view bytes, bool big_endian);
// Well-formed UTF-8 to UTF-16 code units, as bytes in the given order.
std::string Utf8ToUtf16(std::string_view utf8, bool big_endian);

}  // namespace quellmark

// Narrow-text helpers. The settings file and file names are narrow text in the locale's encoding,
// which is UTF-8 on the platforms this tree builds for; a "character" is one encoded code point.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quellmark {

// Number of characters in s. A byte that cannot continue a sequence starts a new character.
std::size_t CharCount(std::string_view s);

// The longest prefix of s that holds at most max_chars characters.
std::string_view PrefixOfChars(std::string_view s, std::size_t max_chars);

// The longest prefix of s that fits in max_bytes bytes without splitting a character.
std::string_view PrefixOfBytes(std::string_view s, std::size_t max_bytes);

}  // namespace quellmark

// Whole-file replacement that never leaves a partly written file behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quellmark {

// Writes the new contents to a fresh file in the same directory, flushes it to the disk and renames
// it over `file`, so a reader (or the next start after a crash) sees either the old contents or the
// new ones, never a mixture. Refuses an existing file that may not be written to, as a read-only
// settings file must stay as it is. True when the new contents are in place.
bool ReplaceFileContents(const std::filesystem::path& file, std::string_view contents);

}  // namespace quellmark

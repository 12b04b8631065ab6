// Whole-file replacement that never leaves a partly written file behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quellmark {

// Writes the new contents to a fresh file in the same directory, flushes it to the disk and renames
// it over `file`, so a reader (or the next start after a crash) sees either the old contents or the
// new ones, never a mixture. A link is written through to the file it names; an existing file
// keeps its owner and mode. Where no new file can be made beside it (the directory is not
// writable, or the owner cannot be kept), the file is rewritten in place instead. Refuses an
// existing file that may not be written to, as a read-only settings file must stay as it is, and
// anything that is not a regular file. True when the new contents are in place; otherwise false,
// with `error` saying why.
bool ReplaceFileContents(const std::filesystem::path& file, std::string_view contents,
                         std::string* error = nullptr);

// Why ReplaceFileContents would refuse `file` now, or could not write it (the file may not be
// written to, or is missing and its folder takes no new file); empty when it could. Nothing is
// written: a save that would leave the file as it is asks this instead.
std::string FileRefusesWrites(const std::filesystem::path& file);

// Why no new file can be made in `folder` (found by making one and removing it at once); empty
// when one can. The record and its journal need new files beside the settings.
std::string FolderRefusesNewFiles(const std::filesystem::path& folder);

}  // namespace quellmark

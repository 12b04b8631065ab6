#include "ui/core/WindowFolder.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "settings/TextCodec.h"

namespace quellmark::ui {
namespace {

// A path as UTF-8 text, on every platform.
std::string TextOf(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::optional<std::filesystem::path> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return PathFromUtf8(value);
}

std::filesystem::path Canonical(const std::filesystem::path& path) {
  std::error_code error;
  const auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical;
}

bool IsFolder(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

std::filesystem::path LastFolderFile() {
  if (auto file = FromEnvironment(kLastFolderVariable)) return *file;
#if defined(_WIN32)
  const auto base = FromEnvironment("APPDATA").value_or(".");
  return base / "Quellmark" / "last-folder";
#else
  if (auto config = FromEnvironment("XDG_CONFIG_HOME")) return *config / "quellmark" / "last-folder";
  return FromEnvironment("HOME").value_or(".") / ".config" / "quellmark" / "last-folder";
#endif
}

std::optional<std::filesystem::path> WorkFolder(const std::optional<std::filesystem::path>& named,
                                                std::string& problem) {
  if (named) {
    if (IsFolder(*named)) return Canonical(*named);
    problem = "--folder " + TextOf(*named) + ": no such folder";
  }
  std::error_code error;
  const auto current = Canonical(std::filesystem::current_path(error));
#if defined(_WIN32)
  const auto home = FromEnvironment("USERPROFILE");
#else
  const auto home = FromEnvironment("HOME");
#endif
  const bool at_home = home && Canonical(*home) == current;
  if (!error && !at_home && current != current.root_path()) return current;
  std::ifstream last(LastFolderFile(), std::ios::binary);
  std::string line;
  if (std::getline(last, line) && !line.empty()) {
    const auto folder = PathFromUtf8(line);
    if (IsFolder(folder)) return folder;
  }
  return std::nullopt;
}

bool EnterFolder(const std::filesystem::path& folder, std::string& problem) {
  std::error_code error;
  std::filesystem::current_path(folder, error);
  if (error) {
    problem = TextOf(folder) + ": " + error.message();
    return false;
  }
  const auto file = LastFolderFile();
  std::filesystem::create_directories(file.parent_path(), error);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << TextOf(Canonical(folder)) << "\n";
  return true;
}

std::optional<std::filesystem::path> NamedFolder(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--folder" || arg == "/folder") && i + 1 < argc) {
      return PathFromUtf8(argv[i + 1]);
    }
    if (arg.rfind("--folder=", 0) == 0) return PathFromUtf8(arg.substr(9));
  }
  return std::nullopt;
}

std::string FolderText() {
  std::error_code error;
  return "folder: " + TextOf(std::filesystem::current_path(error));
}

std::string FolderNotWritableText(const std::filesystem::path& settings_file,
                                  const std::string& why) {
  std::error_code ignored;
  const std::filesystem::path folder =
      std::filesystem::absolute(settings_file, ignored).parent_path();
  return "This folder cannot be written (" + TextOf(folder) + ": " + why +
         ").\nNothing of a job can be kept here: not the settings, not the record of the boards, "
         "not the log. No board is programmed here: every job is refused before its board is "
         "touched.\nStart Quellmark in a folder this user may write to, or give the user the "
         "right to write to this one.";
}

}  // namespace quellmark::ui

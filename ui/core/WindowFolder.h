// The folder the window works in: its settings file, firmware files, record and event log are
// there. Started from a desktop's menu a program finds itself in the user's home folder, which is
// no bench's: the window then opens the bench folder it used last, or asks for one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quellmark::ui {

// Where the folder used last is kept, per user: $XDG_CONFIG_HOME/quellmark/last-folder (or
// ~/.config/...) on Linux, %APPDATA%\Quellmark\last-folder on Windows. This variable names
// another file (tests).
inline constexpr const char* kLastFolderVariable = "QUELLMARK_LAST_FOLDER_FILE";
std::filesystem::path LastFolderFile();

// The folder to work in: `named` (--folder), else the working directory unless it is the user's
// home folder or a root, else the folder used last while it exists. Nothing: ask the operator.
// `problem` says why a named folder cannot be used (it is then passed over).
std::optional<std::filesystem::path> WorkFolder(const std::optional<std::filesystem::path>& named,
                                                std::string& problem);

// Makes `folder` the working directory and remembers it as the one used last. False, with
// `problem`, when it cannot be entered.
bool EnterFolder(const std::filesystem::path& folder, std::string& problem);

// "--folder DIR", "--folder=DIR" or "/folder DIR" among the arguments (UTF-8).
std::optional<std::filesystem::path> NamedFolder(int argc, const char* const* argv);

// The working folder as the windows show it: "folder: /bench".
std::string FolderText();

// What the operator is told at start when no new file can be made in the folder of
// `settings_file` (a read-only folder, one of another user's), `why` in the system's words.
std::string FolderNotWritableText(const std::filesystem::path& settings_file,
                                  const std::string& why);

}  // namespace quellmark::ui

// The commands of quellmark-cli, a file each: each declares its own options on the subcommand it
// adds, and runs once its subcommand was parsed. What they share is here.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/production/Folder.h"
#include "jobs/production/Identifiers.h"
#include "record/Text.h"
#include "serial/PortDiscovery.h"

namespace quellmark {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

// What runs a parsed subcommand: its exit code.
using CommandRun = std::function<int()>;
// Every subcommand with what runs it once parsed.
using CommandList = std::vector<std::pair<CLI::App*, CommandRun>>;

// Each file's commands, added to `app` (their runs to `commands`).
void AddBoardCommands(CLI::App& app, CommandList& commands);  // ports, demo-upload, ping, versions
void AddRunCommand(CLI::App& app, CommandList& commands);
void AddBenchCommand(CLI::App& app, CommandList& commands);
void AddOrderCommands(CLI::App& app, CommandList& commands);
void AddRecordsCommand(CLI::App& app, CommandList& commands);
void AddServeCommand(CLI::App& app, CommandList& commands);
void AddViewersCommands(CLI::App& app, CommandList& commands);  // serve-password, serve-token
void AddLineCommands(CLI::App& app, CommandList& commands);

// The help of a --port option.
#if defined(_WIN32)
inline constexpr const char* kPortHelp = "Port name as listed (COM5)";
#else
inline constexpr const char* kPortHelp = "Port name as listed (ttyUSB0, pts/3) or its device path";
#endif
// Brings a --port value to the port's name; false, after saying why, when it is none.
bool TakePortName(std::string& port);

// The help of the options run and bench share.
inline constexpr const char* kMovedHereHelp =
    "This folder's bench is here now: a folder copied or moved without a line hands out "
    "identifiers only when told so (the record notes the move)";
inline constexpr const char* kOrderHelp =
    "Work on this order: its image and values, counted in it (order list)";
inline constexpr const char* kOperatorHelp = "Who runs the bench (typed or scanned from a badge)";

// A cell of a printed table: `text` filled with spaces to `width` characters.
std::string Pad(std::string text, std::size_t width);

// A --set value: decimal digits only, within what its field carries to a board.
bool IsFieldValue(const std::string& key, const std::string& value);
// Checks every --set: it names a form field and a value it can take. 0, or the usage exit code
// after saying what is wrong.
int ParseSets(const std::vector<std::string>& sets,
              std::vector<std::pair<std::string, std::string>>& changes);

// Prepares the working directory's folder for jobs (Folder::PrepareJobs) and says on standard
// error what the operator must know. False, after saying why, when no job may run there (`what`
// names what does not run: "job", "bench"). `moved_here`: the operator said that this folder's
// bench is here now (--moved-here).
bool PrepareFolderForJobs(Folder& folder, const char* what, bool moved_here);
// Sends what waits for the line, now; says so on standard error when it cannot.
void SendToLine(Folder& folder);
// Says on standard error what of a send to the line failed or was set aside (nothing without one).
void TellSent(Folder& folder, const SendResult& sent);
// SendToLine, then gives the block back.
void CloseLine(Folder& folder);

}  // namespace quellmark

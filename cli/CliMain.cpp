// quellmark-cli: the headless front end. Run in a working directory, it uses that directory's
// settings file (qmComConfig) and event log (log), like the operator window. Each command is a
// file of its own (cli/Commands.h), declaring its options.
#include <CLI/CLI.hpp>
#include <iostream>

#include "QuellmarkVersion.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"

int main(int raw_argc, char** raw_argv) {
  using namespace quellmark;
  // Names and paths in any script, whatever the system's code page: read and written as UTF-8.
  Utf8Arguments arguments(raw_argc, raw_argv);
  const int argc = arguments.argc();
  char** argv = arguments.argv();
  ShowUtf8OnConsole();
  CLI::App app{"Quellmark: firmware update and configuration of fuel-level sensor boards"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("quellmark-cli ") + QUELLMARK_VERSION,
                       "Print the version and exit");
  CommandList commands;
  AddBoardCommands(app, commands);
  AddRunCommand(app, commands);
  AddBenchCommand(app, commands);
  AddOrderCommands(app, commands);
  AddRecordsCommand(app, commands);
  AddServeCommand(app, commands);
  AddViewersCommands(app, commands);
  AddLineCommands(app, commands);
  // Double-clicked in Explorer: the console window would flash and close. It says what the
  // program is for and stays until a key is pressed.
  if (argc == 1 && ConsoleOfItsOwn()) {
    std::cout << app.help() << "\n"
              << "quellmark-cli is used from a command prompt: open one in the bench's folder and "
                 "type, for example,\n  quellmark-cli ports\n  quellmark-cli run --port COM5\n"
                 "The operator's window is quellmark.exe.\n\nPress a key to close this window.\n";
    std::cout.flush();
    WaitForAKey();
    return 0;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  for (const auto& [command, run] : commands) {
    if (command->parsed()) return run();
  }
  return kExitUsage;
}

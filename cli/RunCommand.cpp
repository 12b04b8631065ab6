// quellmark-cli run: one job for the board on a port, as the window's Go button runs it.
#include <iostream>
#include <memory>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/StatusPrinter.h"
#include "firmware/FirmwareUploader.h"
#include "jobs/engine/FormPanel.h"
#include "jobs/engine/StationEngine.h"
#include "jobs/production/OrderBook.h"

namespace quellmark {
namespace {

struct RunArgs {
  std::string port;
  bool only_config = false;
  std::vector<std::string> sets;
  bool reuse_id = false;
  bool moved_here = false;
  std::string work_order;
  std::string operator_name;
};

int RunJob(RunArgs args) {
  if (!TakePortName(args.port)) return kExitUsage;
  // Checked before anything is read or written.
  std::vector<std::pair<std::string, std::string>> changes;
  if (const int bad = ParseSets(args.sets, changes)) return bad;

  // Ctrl-C and termination stop the job; they are taken by the watch below.
  InterruptWatch interrupts;
  Folder folder(FolderUse::kJobs);
  if (!PrepareFolderForJobs(folder, "job", args.moved_here)) return kExitFailure;

  // The station's panel: the form as the settings hold it, with --set's changes.
  std::uint32_t program_length = 0;
  if (!args.only_config && LoadProgramFile(kProgramFileName, program_length) != 0) {
    std::cerr << "prog load failed!\n";
  }
  std::unique_ptr<StationEngine> station;
  StatusPrinter printer(std::cout, StdoutIsTerminal(), [&station] {
    return StatusPrinter::Counters{station->blocks_acked(), station->block_count()};
  });
  FormPanel panel(
      folder.settings(), args.port, args.only_config,
      [&printer](const std::string& text, std::uint32_t color) { printer.Show(text, color); });
  for (const auto& [key, value] : changes) *panel.form.Field(key) = value;
  panel.alert_sink = [](const std::string& text) { std::cerr << "quellmark-cli: " << text << "\n"; };
  station = std::make_unique<StationEngine>(folder, panel, args.port,
                                            StationOptions{.only_config = args.only_config});
  // The files the operator window loads at start-up; a failed load does not stop the job.
  if (!args.only_config && station->LoadFiles() != 0) std::cerr << "zkhw load failed!\n";

  // --order, or the order the settings file names; an identifier asked for with --set.
  JobRequest request;
  request.work_order = args.work_order.empty() ? folder.work_order() : args.work_order;
  request.operator_name = args.operator_name;
  request.reuse_allowed = args.reuse_id;
  OrderRow order;
  if (const auto problem = station->Ask(request, changes, &order); !problem.text.empty()) {
    std::cerr << "quellmark-cli: " << problem.text << "\n";
    return problem.usage ? kExitUsage : kExitFailure;
  }
  if (!request.work_order.empty()) std::cerr << "quellmark-cli: " << OrderCountText(order) << "\n";
  station->Start();
  station->PressGo();

  bool interrupted = false;
  while (station->jobs_finished() == 0 && !interrupted) interrupted = interrupts.Wait(50);
  // The worker gives way at its next pause or blocking call: within a read time-out.
  station->Stop();
  const bool joined = station->Join(kJoinTimeoutMs);
  printer.Finish();
  const StationResult result = station->Result();
  if (!result.record_error.empty()) {
    std::cerr << "quellmark-cli: not recorded: " << result.record_error << "\n";
  }
  CloseLine(folder);
  if (!joined) {
    std::cerr << "quellmark-cli: the job did not give way within " << kJoinTimeoutMs / 1000
              << " s\n";
    return kExitFailure;
  }
  if (interrupted) {
    // A counter that could not be saved while stopping is still the operator's to know.
    if (!result.why.empty()) std::cerr << "quellmark-cli: " << result.why << "\n";
    std::cerr << "quellmark-cli: stopped\n";
    return kExitInterrupted;
  }
  return panel.status_color() == kStatusGreen ? 0 : kExitFailure;
}

}  // namespace

void AddRunCommand(CLI::App& app, CommandList& commands) {
  auto args = std::make_shared<RunArgs>();
  auto* run = app.add_subcommand("run", "Run one job for the board on a port, as the Go button does");
  run->add_option("--port", args->port, kPortHelp)->required();
  run->add_flag("--only-config", args->only_config,
                "Only write the configuration (no firmware update)");
  run->add_option("--set", args->sets, "Change a form field before the job, e.g. --set DeviceId=120");
  run->add_flag("--reuse-id", args->reuse_id,
                "Program the DeviceId of --set again although a board holds it (recorded as a "
                "repeat)");
  run->add_flag("--moved-here", args->moved_here, kMovedHereHelp);
  run->add_option("--order", args->work_order, kOrderHelp);
  run->add_option("--operator", args->operator_name, kOperatorHelp);
  commands.emplace_back(run, [args] { return RunJob(*args); });
}

}  // namespace quellmark

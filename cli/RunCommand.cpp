// quellmark-cli run: one job for the board on a port, as the window's Go button runs it.
#include <iostream>
#include <memory>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/StatusPrinter.h"
#include "firmware/FirmwareUploader.h"
#include "jobs/engine/EventLog.h"
#include "jobs/engine/FormPanel.h"
#include "jobs/engine/JobContext.h"
#include "jobs/engine/JobWorker.h"
#include "serial/DeviceLink.h"
#include "settings/AccessCodes.h"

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
  DeviceSettings& settings = folder.settings();
  EventLog log;
  log.enabled = settings.fun_log == kLogAccessCode ? 1 : 0;

  // The files the operator window loads at start-up; a failed load does not stop the job.
  FirmwareUploader uploader;
  std::uint32_t program_length = 0;
  if (!args.only_config) {
    if (LoadProgramFile(kProgramFileName, program_length) != 0) {
      std::cerr << "prog load failed!\n";
    }
    if (uploader.LoadFiles(settings.hwpath) != 0) std::cerr << "zkhw load failed!\n";
  }

  StatusPrinter printer(std::cout, StdoutIsTerminal(), [&uploader] {
    return StatusPrinter::Counters{uploader.blocks_acked, uploader.block_count};
  });
  FormPanel panel(
      settings, args.port, args.only_config,
      [&printer](const std::string& text, std::uint32_t color) { printer.Show(text, color); },
      program_length);
  for (const auto& [key, value] : changes) *panel.form.Field(key) = value;
  panel.alert_sink = [](const std::string& text) { std::cerr << "quellmark-cli: " << text << "\n"; };

  DeviceLink link;
  StopRequest stop;
  link.SetAbortFlag(&stop.flag());
  uploader.SetAbortFlag(&stop.flag());
  JobContext job(settings, link, panel, log, stop);
  job.read_files_each_job = true;
  WorkIn(job, folder);
  // --order, or the order the settings file names.
  if (!args.work_order.empty()) job.work_order = args.work_order;
  std::optional<OrderRow> order;
  if (const int bad = UseOrder(folder, job.work_order, changes, args.operator_name, order)) {
    return bad;
  }
  job.operator_name = args.operator_name;
  for (const auto& [key, value] : changes) {
    if (key != "DeviceId" || !settings.IdProgrammingEnabled()) continue;
    const auto wanted = static_cast<std::uint16_t>(std::stoi(value));
    if (const int bad = CheckWantedIdentifier(folder, wanted, args.reuse_id, WantedBy::kRun,
                                              settings.DeviceId)) {
      return bad;
    }
    job.wanted_id = wanted;
    job.reuse_allowed = args.reuse_id;
  }
  JobWorker worker(panel, log, stop, ProceduresFor(job, uploader, &folder.record()));
  worker.Start();
  worker.PressGo();

  bool interrupted = false;
  while (worker.jobs_finished() == 0 && !interrupted) interrupted = interrupts.Wait(50);
  // The worker gives way at its next pause or blocking call: within a read time-out.
  worker.Stop();
  worker.Join(10 * 1000);
  printer.Finish();
  if (!job.record_error.empty()) {
    std::cerr << "quellmark-cli: not recorded: " << job.record_error << "\n";
  }
  CloseLine(folder);
  if (interrupted) {
    // A counter that could not be saved while stopping is still the operator's to know.
    if (!job.reason.empty()) std::cerr << "quellmark-cli: " << job.reason << "\n";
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

// quellmark-cli: the headless front end. Run in a working directory, it uses that directory's
// settings file (qmComConfig) and event log (log), like the operator window.
#include <CLI/CLI.hpp>
#include <iostream>

#include "QuellmarkVersion.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/StatusPrinter.h"
#include "firmware/FirmwareUploader.h"
#include "jobs/EventLog.h"
#include "jobs/FormPanel.h"
#include "jobs/JobContext.h"
#include "jobs/JobWorker.h"
#include "protocol/CommandFrame.h"
#include "protocol/DemoUpload.h"
#include "record/ProductionRecord.h"
#include "serial/DeviceLink.h"
#include "serial/PortDiscovery.h"
#include "settings/AccessCodes.h"
#include "settings/DeviceSettings.h"

namespace quellmark {
namespace {

// Opens the link for PingOrVersions(). On failure the reason is already printed, device path and
// rate included, so the caller has only to return its exit code. RunJob() and DemoUpload() do not
// come through here: they hand an unopened link on.
bool OpenLink(DeviceLink& link, const std::string& port, std::uint32_t rate) {
  if (link.Open(port, rate)) return true;
  std::cerr << "quellmark-cli: cannot open " << DevicePathForPort(port) << " at " << rate
            << " baud (absent, in use, or no access: is the user in the dialout group?)\n";
  return false;
}

// An empty list is an answer and not a failure: the exit code is 0 either way, so a script has to
// look at the text.
int ListPorts() {
  const auto items = RefreshPortList().items;
  if (items.empty()) std::cout << "no ports found\n";
  for (const auto& item : items) {
    // Where the system tells a port's socket, bench --port takes that too.
    const std::string place = PlaceOfPort(PortNameFromText(item));
    // The item is printed just as the port list has it; the socket follows only where
    // PlaceOfPort() gives one.
    std::cout << item << (place.empty() ? "" : "  socket " + place) << "\n";
  }
  return 0;
}

// One function for both commands, as they differ only in what they ask once the link is open. The
// outcome goes to standard output, and the exit code is 0 only if everything asked was answered.
int PingOrVersions(bool versions, const std::string& port, std::uint32_t rate) {
  DeviceLink link;
  if (!OpenLink(link, port, rate)) return kExitFailure;
  if (!versions) {
    const auto result = link.Ping();
    std::cout << (result == 0 ? "ping ok" : "ping failed") << " (" << result << ")\n";
    return result == 0 ? 0 : kExitFailure;
  }
  std::uint16_t hw = 0;
  std::uint16_t sw = 0;
  auto result = link.Query(kQueryHardwareVersion, hw);
  // The second query goes out only if the first was answered, so result keeps the first failure,
  // and the numbers are printed only when both were read: 3 and 12 give "version 3.12".
  if (result == 0) result = link.Query(kQuerySoftwareVersion, sw);
  if (result != 0) {
    std::cout << "no answer (" << result << ")\n";
    return kExitFailure;
  }
  std::cout << "version " << hw << "." << sw << "\n";
  return 0;
}

// StartDemoUpload() opens the link itself, at kDemoRate, hence no OpenLink() and no --rate for
// this command. The board acknowledges nothing, so an exit code of 0 does not tell that it took
// the image.
int DemoUpload(const std::string& port) {
  DeviceLink link;
  StopRequest pauses;
  if (!StartDemoUpload(link, port, false, kDemoImageFileName, pauses)) {
    std::cerr << "quellmark-cli: cannot open " << DevicePathForPort(port) << " at " << kDemoRate
              << " baud\n";
    return kExitFailure;
  }
  std::cout << "demo upload sent\n";
  return 0;
}

// Runs one job, from the arguments to the exit code. This thread prepares everything, starts the
// worker and then only waits, while the job's status texts come back through the panel to the
// printer. The checks in this function all come before Go is pressed, so a refusal here leaves the
// board as it was.
int RunJob(const std::string& port, bool only_config, const std::vector<std::string>& sets,
           bool reuse_id, bool moved_here, const std::string& work_order,
           std::string operator_name) {
  // Checked before anything is read or written.
  std::vector<std::pair<std::string, std::string>> changes;
  // 0 means go on; any other value is already the exit code. UseOrder() and
  // CheckWantedIdentifier() below answer in the same way.
  if (const int bad = ParseSets(sets, changes)) return bad;

  // Ctrl-C and termination stop the job; they are taken by the watch below.
  InterruptWatch interrupts;
  DeviceSettings settings;
  if (!SettingsUsable(settings, "job")) return kExitFailure;
  EventLog log;
  // Logging is on only if fun_log holds exactly the access code; any other value leaves it off.
  log.enabled = settings.fun_log == kLogAccessCode ? 1 : 0;

  // The files the operator window loads at start-up; a failed load does not stop the job.
  FirmwareUploader uploader;
  // Stays 0 with --only-config, where neither of the two loads below is tried.
  std::uint32_t program_length = 0;
  if (!only_config) {
    if (LoadProgramFile(kProgramFileName, program_length) != 0) {
      std::cerr << "prog load failed!\n";
    }
    if (uploader.LoadFiles(settings.hwpath) != 0) std::cerr << "zkhw load failed!\n";
  }

  // The lambda holds a reference, so the counters are those of the moment a progress text is
  // shown. uploader has to outlive printer: keep it declared first.
  StatusPrinter printer(std::cout, StdoutIsTerminal(), [&uploader] {
    return StatusPrinter::Counters{uploader.blocks_acked, uploader.block_count};
  });
  // Status texts leave the panel through this callback, which refers to printer, so printer has to
  // exist before the panel and outlive it.
  FormPanel panel(
      settings, port, only_config,
      [&printer](const std::string& text, std::uint32_t color) { printer.Show(text, color); },
      program_length);
  // Written over the form's fields in the order of the list: of two changes to one field the later
  // one stays. Field() must know the key, as its pointer is used at once; the list has been
  // through ParseSets() by now.
  for (const auto& [key, value] : changes) *panel.form.Field(key) = value;
  panel.alert_sink = [](const std::string& text) { std::cerr << "quellmark-cli: " << text << "\n"; };

  DeviceLink link;
  StopRequest stop;
  // The link, the uploader, the job and the worker are all given the same StopRequest or its flag,
  // so one request reaches whichever of them is busy.
  link.SetAbortFlag(&stop.flag());
  uploader.SetAbortFlag(&stop.flag());
  JobContext job(settings, link, panel, log, stop);
  job.read_files_each_job = true;
  ProductionRecord record;
  IdentifierSetup line;
  if (!OpenLine(settings, record, line, moved_here)) return kExitFailure;
  const LineBlockBack block_back{line};
  // The job only borrows here: ids and orders are raw pointers to objects that line owns, so line
  // has to live until the worker is done with the job.
  job.ids = line.ids.get();
  job.record_for_line = line.line != nullptr;
  // --order, or the order the settings file names.
  const std::string order_name = work_order.empty() ? line.work_order : work_order;
  std::optional<OrderRow> order;
  // order_name can be empty here, if neither --order nor the settings file names an order; the
  // call is made all the same.
  if (const int bad = UseOrder(line, record, order_name, changes, operator_name, order)) return bad;
  job.work_order = order_name;
  job.orders = line.orders.get();
  job.operator_name = operator_name;
  for (const auto& [key, value] : changes) {
    // Only a DeviceId counts in this loop, and only if the settings let identifiers be programmed;
    // other changes are passed over. Without such a change wanted_id keeps the value JobContext
    // gave it, and --reuse-id has no effect.
    if (key != "DeviceId" || !settings.IdProgrammingEnabled()) continue;
    // DeviceId=120 gives 120. The text has to be a number from 0 to 65535 by now, because the cast
    // keeps only the low 16 bits.
    const auto wanted = static_cast<std::uint16_t>(std::stoi(value));
    // Asked before the worker exists, so a refused identifier ends the run before anything goes to
    // the board. The job learns of --reuse-id only together with an identifier that passed.
    if (const int bad = CheckWantedIdentifier(line, record, wanted, reuse_id, WantedBy::kRun,
                                                settings.DeviceId)) return bad;
    job.wanted_id = wanted;
    job.reuse_allowed = reuse_id;
  }
  // Declared after the things it works with, so it is destroyed before them. The interrupt watch
  // is older too: where it blocks signals, a thread inherits that mask only if it starts
  // afterwards.
  JobWorker worker(panel, log, stop, ProceduresFor(job, uploader, &record));
  worker.Start();
  worker.PressGo();

  // Go was pressed once, so one finished job ends the loop. Wait() doubles as the pause between
  // looks at the counter: it gives up after about 50 ms, or returns true sooner on an interrupt.
  bool interrupted = false;
  while (worker.jobs_finished() == 0 && !interrupted) interrupted = interrupts.Wait(50);
  // The worker gives way at its next pause or blocking call: within a read time-out.
  worker.Stop();
  // The job's record_error and reason and the panel's colour come from the worker's thread, so
  // reading them has to wait for this join, and so has closing the line.
  worker.Join(10 * 1000);
  // Ends a progress line left open, for instance by a stop in the middle of an upload; otherwise
  // the messages below would be written onto it.
  printer.Finish();
  // A failure to record is reported but does not change the exit code, which goes by the interrupt
  // and the status colour alone.
  if (!job.record_error.empty()) std::cerr << "quellmark-cli: not recorded: " << job.record_error << "\n";
  // Needed after a finished and after a stopped job alike, hence ahead of the branch below.
  CloseLine(line, record);
  if (interrupted) {
    // A counter that could not be saved while stopping is still the operator's to know.
    if (!job.reason.empty()) std::cerr << "quellmark-cli: " << job.reason << "\n";
    std::cerr << "quellmark-cli: stopped\n";
    // An interrupt wins over the job's result: even if the job finished during the same wait, the
    // exit code says interrupted.
    return kExitInterrupted;
  }
  // Green is the only success; red or any other colour the panel was left with counts as a
  // failure.
  return panel.status_color() == kStatusGreen ? 0 : kExitFailure;
}

}  // namespace
}  // namespace quellmark

// Builds the command tree, parses the arguments into locals of this function and calls the one
// handler asked for, whose return value becomes the exit code. CLI11 keeps references to the
// variables given to add_option() and add_flag(), so each has to stay alive until app.parse() has
// run. A new command takes two steps: its options up here and a parsed() test further down.
int main(int argc, char** argv) {
  using namespace quellmark;
#if defined(_WIN32)
  static constexpr const char* kPortHelp = "Port name as listed (COM5)";
#else
  static constexpr const char* kPortHelp = "Port name as listed (ttyUSB0, pts/3) or its device path";
#endif
  CLI::App app{"Quellmark: firmware update and configuration of fuel-level sensor boards"};
  // Exactly one command per run. The code below relies on it: the parsed() tests can stand in a
  // simple row, and commands can share variables, since only one of them fills them.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("quellmark-cli ") + QUELLMARK_VERSION,
                       "Print the version and exit");

  // Shared by run, demo-upload, ping and versions; bench collects its ports in BenchArgs.
  std::string port;
  std::uint32_t rate = 9600;
  bool only_config = false;
  std::vector<std::string> sets;

  auto* ports =
      app.add_subcommand("ports", "List the serial ports present, as the port list shows them");
  auto* run =
      app.add_subcommand("run", "Run one job for the board on a port, as the Go button does");
  run->add_option("--port", port, kPortHelp)
      ->required();
  run->add_flag("--only-config", only_config, "Only write the configuration (no firmware update)");
  // May be repeated; the texts gather in the order given and stay unchecked until RunJob() passes
  // them to ParseSets().
  run->add_option("--set", sets, "Change a form field before the job, e.g. --set DeviceId=120");
  bool reuse_id = false;
  run->add_flag("--reuse-id", reuse_id,
                "Program the DeviceId of --set again although a board holds it (recorded as a "
                "repeat)");
  constexpr const char* kMovedHereHelp =
      "This folder's bench is here now: a folder copied or moved without a line hands out "
      "identifiers only when told so (the record notes the move)";
  bool moved_here = false;
  run->add_flag("--moved-here", moved_here, kMovedHereHelp);
  std::string work_order;
  std::string operator_name;
  static constexpr const char* kOrderHelp =
      "Work on this order: its image and values, counted in it (order list)";
  static constexpr const char* kOperatorHelp = "Who runs the bench (typed or scanned from a badge)";
  run->add_option("--order", work_order, kOrderHelp);
  run->add_option("--operator", operator_name, kOperatorHelp);
  auto* demo = app.add_subcommand(
      "demo-upload", "Stream ZK900.zkhw to a board at 9600 baud without acknowledgements");
  demo->add_option("--port", port, kPortHelp)
      ->required();
  auto* ping = app.add_subcommand("ping", "Ping a board in its running firmware");
  auto* versions = app.add_subcommand("versions", "Read a board's hardware and software versions");
  // Both commands fill the same port and rate. capture_default_str() reads rate at this moment for
  // the help text, so its 9600 has to be set before.
  for (auto* sub : {ping, versions}) {
    sub->add_option("--port", port, kPortHelp)
        ->required();
    sub->add_option("--rate", rate, "Baud rate")->capture_default_str();
  }
  BenchArgs bench_args;
  auto* bench = app.add_subcommand(
      "bench", "Run one job per port, all at the same time, round after round");
  // Not marked as required, unlike the port of run: the list may stay empty when the settings name
  // the ports.
  bench->add_option("--port", bench_args.ports,
                    "A port with a board (name as listed, device path, or its socket); repeat "
                    "for each port (default: [Bench] ports= in qmComConfig)");
  bench->add_flag("--only-config", bench_args.only_config,
                  "Only write the configuration (no firmware update)");
  bench->add_option("--set", bench_args.sets,
                    "Change a form field for every board, e.g. --set tank_height=1200");
  // Counts of 0 and below are refused while parsing; without the option, rounds keeps its value
  // from BenchArgs.
  bench->add_option("--rounds", bench_args.rounds,
                    "Run this many rounds without asking (default: ask after each round)")
      ->check(CLI::PositiveNumber);
  bench->add_flag("--moved-here", bench_args.moved_here, kMovedHereHelp);
  bench->add_option("--order", bench_args.work_order, kOrderHelp);
  bench->add_option("--operator", bench_args.operator_name, kOperatorHelp);
  auto* order_cmd = app.add_subcommand("order", "Work orders: what the line makes, and how far");
  // order alone is a parse error: one of its own commands has to follow. The tests below therefore
  // ask order_new and its siblings, and not order_cmd; line_cmd works the same way.
  order_cmd->require_subcommand(1);
  OrderArgs order_args;
  auto* order_new = order_cmd->add_subcommand(
      "new", "Make an order: how many green boards, the image they get and their values");
  order_new->add_option("name", order_args.name, "The order's name (WO-4711)")->required();
  // Both ends are allowed: 1 and 1000000 pass, while 0 and 1000001 end in a parse error before any
  // order is made.
  order_new->add_option("--quantity", order_args.quantity, "How many green boards it wants")
      ->required()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000000}));
  order_new->add_option("--image", order_args.image, "The firmware image its boards get")
      ->required();
  order_new->add_option("--set", order_args.sets,
                        "A configuration value its boards get, e.g. --set tank_height=1200");
  auto* order_list = order_cmd->add_subcommand("list", "Every order and how far it is");
  std::string order_name;
  auto* order_close = order_cmd->add_subcommand("close", "No more boards for the order");
  auto* order_reopen = order_cmd->add_subcommand("reopen", "Let a closed order take boards again");
  std::string report_html;
  auto* order_report = order_cmd->add_subcommand(
      "report", "What the order came to: its boards, yield, identifiers, operators, red boards");
  order_report->add_option("--html", report_html, "Write the printable report to this file");
  // One variable serves the three commands, since at most one of them is parsed. It is separate
  // from work_order, which belongs to the --order of run, and from order_args.name, the name of a
  // new order.
  for (auto* sub : {order_close, order_reopen, order_report}) {
    sub->add_option("name", order_name, "The order's name")->required();
  }
  RecordsArgs records_args;
  auto* records = app.add_subcommand(
      "records", "Print the production record of this folder (production.sqlite), newest last");
  records->add_flag("--csv", records_args.csv, "Write CSV with a header row, for a spreadsheet");
  records->add_flag("--line", records_args.line,
                    "Query the line's database ([Line] dsn in qmComConfig) instead of this folder");
  ServeArgs serve_args;
  auto* serve = app.add_subcommand(
      "serve", "Serve the line's web page and its API, read-only (the line's database, or this "
               "folder's record without a line)");
  serve
      ->add_option("--listen", serve_args.listen,
                   "Address and port (an address other than loopback needs the viewers' password "
                   "or --trusted-network)")
      ->capture_default_str();
  serve->add_option("--host-name", serve_args.host_names,
                    "A name or address the page is reached by besides the loopback ones "
                    "(repeatable); requests naming another host are refused");
  serve->add_flag("--trusted-network", serve_args.trusted_network,
                  "Serve on an address other than loopback without a sign-in: everyone on the "
                  "network may see the records");
  serve->add_option("--certificate", serve_args.certificate,
                    "Serve over TLS with this certificate (PEM; with --key)");
  serve->add_option("--key", serve_args.key, "The certificate's private key (PEM)");
  // Shared by serve-password and serve-token, of which one run can hold only one. False means set
  // or make, true means remove.
  bool remove_viewer = false;
  auto* serve_password =
      app.add_subcommand("serve-password",
                         "Set the password that viewers of the page sign in with (asked for, or "
                         "one line on standard input); kept as a salted hash in quellmark-viewers");
  serve_password->add_flag("--remove", remove_viewer, "Remove the password");
  std::string token_name;
  auto* serve_token =
      app.add_subcommand("serve-token",
                         "Make a token for a factory system reading the page's API (sent as "
                         "'Authorization: Bearer TOKEN'); printed once, kept as a hash");
  serve_token->add_option("name", token_name, "The system's name (letters, digits, - _ .)")
      ->required();
  serve_token->add_flag("--remove", remove_viewer, "Remove the system's token");
  auto* line_cmd = app.add_subcommand("line", "The line's database");
  line_cmd->require_subcommand(1);
  auto* line_status = line_cmd->add_subcommand(
      "status", "The connection, the schema, this folder's identifier block and what waits to be sent");
  // -1 lies outside the range that --first accepts, so a missing option can be told from a first
  // DeviceId of 0.
  std::int64_t line_first = -1;
  auto* line_init = line_cmd->add_subcommand(
      "init",
      "Make the line (once): its tables and its identifier counter, from the first DeviceId it "
      "hands out");
  auto* line_recover = line_cmd->add_subcommand(
      "recover",
      "After the line's server went back in time (a backup restored, a database made again): send "
      "this folder's whole record again and move the counter above every identifier it holds; "
      "run it in every bench's folder");
  line_init
      ->add_option("--first", line_first,
                   "The line's first DeviceId (default: this folder's next one); above every "
                   "identifier this folder's record holds")
      ->check(CLI::Range(0, 65535));
  records->add_option("--device-id", records_args.device_id,
                      "Only rows that programmed or passed over this identifier")
      ->check(CLI::Range(0, 65535));
  records->add_option("--since", records_args.since,
                      "Only jobs started at or after this UTC time (YYYY-MM-DD[THH:MM[:SS]])");
  // The start of a period counts and its end does not, so periods put end to end hold each job
  // once: one that starts exactly on the boundary belongs to the later period.
  records->add_option("--until", records_args.until,
                      "Only jobs started before this UTC time (YYYY-MM-DD[THH:MM[:SS]])");
  // Compared as typed, upper and lower case included: green passes, Green is a parse error.
  records->add_option("--outcome", records_args.outcome, "Only jobs that ended so")
      ->check(CLI::IsMember({"green", "red", "stopped", "refused", "killed"}));
  records->add_option("--port", records_args.port, "Only jobs on this port");
  records->add_option("--station", records_args.station, "Only jobs of this station");
  records->add_option("--order", records_args.work_order, "Only jobs of this work order");
  records->add_option("--operator", records_args.operator_name, "Only jobs of this operator");
  records->add_flag("--gaps", records_args.gaps,
                    "Only jobs whose DeviceId is a gap (it may be on the board, and is never "
                    "handed out again) or that passed identifiers over");
  records->add_flag("--summary", records_args.summary,
                    "Per day, station and port: boards green and red, first-pass yield, median "
                    "seconds, the most frequent failures");
  records->add_flag("--local", records_args.local, "Show times in local time (filters stay UTC)");
  // Double-clicked in Explorer: the console window would flash and close. It says what the
  // program is for and stays until a key is pressed.
  if (argc == 1 && ConsoleOfItsOwn()) {
    // This has to come before parsing, where a call without a command ends in an error. Where
    // ConsoleOfItsOwn() is false, as on POSIX systems, the call goes on to that error.
    std::cout << app.help() << "\n"
              << "quellmark-cli is used from a command prompt: open one in the bench's folder and "
                 "type, for example,\n  quellmark-cli ports\n  quellmark-cli run --port COM5\n"
                 "The operator's window is quellmark.exe.\n\nPress a key to close this window.\n";
    // WaitForAKey() may block, so text still in the buffer has to go out first, or the user would
    // be looking at a window without it.
    std::cout.flush();
    WaitForAKey();
    return 0;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version arrive here as exceptions too: exit() prints their text, or the error's
    // message, and gives 0 for them. CLI11's other codes all become 2, the same as a bad port name
    // gets below.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  // The commands tested from here to bench do not fill port, so they have to be handled before the
  // check of its name further down.
  if (ports->parsed()) return ListPorts();
  if (records->parsed()) return PrintRecords(records_args);
  if (serve->parsed()) return Serve(serve_args);
  if (serve_password->parsed()) return ServePassword(remove_viewer);
  if (serve_token->parsed()) return ServeToken(token_name, remove_viewer);
  if (line_status->parsed()) return LineStatus();
  if (line_init->parsed()) return LineInit(line_first);
  if (line_recover->parsed()) return LineRecover();
  if (order_new->parsed()) return OrderNew(order_args);
  if (order_list->parsed()) return OrderList();
  // Closing and reopening are one function; the flag says whether the order is to take boards
  // again.
  if (order_close->parsed()) return OrderSetState(order_name, false);
  if (order_reopen->parsed()) return OrderSetState(order_name, true);
  if (order_report->parsed()) return OrderReportCommand(order_name, report_html);
  // Ahead of the port check as well, because its ports are in bench_args. The struct is moved
  // from, so nothing after this line may rely on its contents.
  if (bench->parsed()) return RunBench(std::move(bench_args));
  // What is left is run, demo-upload, ping or versions, each with a required --port. The check is
  // given port itself, and the calls below use it as it stands afterwards.
  if (!NormalisePortName(port)) {
    std::cerr << "quellmark-cli: " << port << " is no port name (ttyUSB0, pts/3) or /dev/ path\n";
    return 2;
  }
  if (run->parsed()) {
    return RunJob(port, only_config, sets, reuse_id, moved_here, work_order, operator_name);
  }
  if (demo->parsed()) return DemoUpload(port);
  // No test is needed for ping: all the other commands have returned above, so versions->parsed()
  // is enough to tell the last two apart.
  return PingOrVersions(versions->parsed(), port, rate);
}

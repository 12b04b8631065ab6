// quellmark-cli bench: one job per port, all at the same time, round after round.
#include <condition_variable>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cli/BenchPrinter.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "jobs/bench/Bench.h"
#include "jobs/production/Form.h"
#include "jobs/production/OrderBook.h"
#include "record/ProductionRecord.h"
#include "record/StationName.h"
#include "record/reports/Outcomes.h"

namespace quellmark {
namespace {

// Lines of standard input, read by a thread of their own so that Ctrl-C is still taken while
// the program waits for one. The thread is left behind at exit, waiting in its read.
class LineReader {
 public:
  // Forgets the lines typed so far (the end of the input stays).
  void Discard() {
    std::lock_guard lock(state_->mutex);
    while (!state_->lines.empty() && state_->lines.front()) state_->lines.pop_front();
  }
  // Starts reading, so that what is typed from now on can be told from an answer.
  void Start() {
    if (!started_) {
      started_ = true;
      std::thread([state = state_] {
        std::string text;
        for (;;) {
          const bool got = static_cast<bool>(std::getline(std::cin, text));
          std::lock_guard lock(state->mutex);
          state->lines.push_back(got ? std::optional(text) : std::nullopt);
          if (!got) return;
        }
      }).detach();
    }
  }
  // Waits for the next line; nothing at the end of the input. False on an interrupt.
  bool Next(InterruptWatch& interrupts, std::optional<std::string>& line) {
    Start();
    for (;;) {
      {
        std::lock_guard lock(state_->mutex);
        if (!state_->lines.empty()) {
          line = state_->lines.front();
          if (line) state_->lines.pop_front();  // the end of the input stays
          return true;
        }
      }
      if (interrupts.Wait(50)) return false;
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::deque<std::optional<std::string>> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool started_ = false;
};

// Says when the bench ends what was edited in the settings file while it ran and written over.
struct EditsWrittenOver {
  const DeviceSettings& settings;
  ~EditsWrittenOver() {
    if (const std::string text = settings.EditedOutsideText(); !text.empty()) {
      std::cerr << "quellmark-cli: " << text << "\n";
    }
  }
};

std::string Summary(const std::vector<BenchResult>& results) {
  std::size_t port_width = 4;
  for (const auto& r : results) port_width = std::max(port_width, r.port.size());
  std::string text = Pad("port", port_width + 2) + Pad("outcome", 9) + Pad("DeviceId", 15) +
                     Pad("version", 9) + Pad("seconds", 9) + "status\n";
  for (const auto& r : results) {
    std::string id = "-";
    if (r.device_id) id = std::to_string(*r.device_id) + (r.device_id_programmed ? "" : " (gap)");
    std::string version = "-";
    if (r.hw_version && r.sw_version) {
      version = std::to_string(*r.hw_version) + "." + std::to_string(*r.sw_version);
    }
    // A red job says what failed, where its status alone ("fail") does not.
    const std::string status =
        r.reason.empty() || r.reason == r.status ? r.status : r.status + ": " + r.reason;
    text += Pad(r.port, port_width + 2) + Pad(r.outcome, 9) + Pad(id, 15) + Pad(version, 9) +
            Pad(SecondsText(r.seconds), 9) + OneLine(status) + "\n";
  }
  return text;
}

void ReportRecordErrors(const std::vector<BenchResult>& results) {
  for (const auto& r : results) {
    if (!r.record_error.empty()) {
      std::cerr << "quellmark-cli: " << r.port << ": not recorded: " << r.record_error << "\n";
    }
  }
}

struct BenchArgs {
  std::vector<std::string> ports;
  std::string work_order;
  std::string operator_name;
  bool only_config = false;
  std::vector<std::string> sets;
  int rounds = 0;  // 0: ask after every round
  bool moved_here = false;
  bool hands_free = false;  // every slot starts when a board is put in, until stopped
};

// Whether a job's end is a board that did not end as it should (the exit code's 1): red, killed,
// its row not recorded, or refused for a reason of the bench's own (an order that wants no more
// boards is the order's end, not a failure).
bool Failed(const BenchResult& r) {
  const bool refused = r.outcome == kOutcomeRefused;
  return !r.record_error.empty() || (refused && !r.refused_by_order) ||
         (!refused && CountedAs(r.outcome) != Counted::kGreen);
}

// A hands-free bench: each slot starts when a board is put in and waits for it to be taken out
// after its job; it runs until interrupted, or until the order wants no more boards (then the
// jobs running end first). Each job's end is a line of the summary as it comes.
int RunHandsFree(Folder& folder, Bench& bench, BenchPrinter& printer, const BenchArgs& args,
                 bool has_order, InterruptWatch& interrupts) {
  printer.Begin("hands-free: put a board in any slot; the slot starts it, and waits for it to be "
                "taken out after its job; Ctrl-C ends");
  for (std::size_t i = 0; i < bench.size(); ++i) bench.SetHandsFree(i, true);
  std::vector<std::uint64_t> seen(bench.size(), 0);
  int boards = 0, green = 0;
  bool failed = false;
  bool complete = false;
  bool interrupted = false;
  bool running = false;
  for (;;) {
    interrupted = interrupts.Wait(50);
    bool ended = false;
    for (std::size_t i = 0; i < bench.size(); ++i) {
      const std::uint64_t finished = bench.JobsFinished(i);
      if (finished == seen[i] || bench.StationRunning(i)) continue;
      seen[i] = finished;
      ended = true;
      const BenchResult r = bench.ResultOf(i);
      ++boards;
      green += r.outcome == kOutcomeGreen ? 1 : 0;
      failed = failed || Failed(r);
      printer.Print(Summary({r}));
      ReportRecordErrors({r});
    }
    if (ended) {
      SendToLine(folder);
      if (has_order && !complete) {
        OrderRow now;
        bool unreadable = false;
        const std::string problem =
            OrderToWorkOn(*folder.orders(), args.work_order, now, &unreadable);
        if (!unreadable && !problem.empty()) {
          // No slot starts another board; those running end first.
          printer.Print(OneLine(problem) + "\n");
          complete = true;
          for (std::size_t i = 0; i < bench.size(); ++i) bench.SetHandsFree(i, false);
        } else if (!unreadable) {
          printer.Print(OrderCountText(now) + "\n");
        }
      }
    }
    running = false;
    for (std::size_t i = 0; i < bench.size(); ++i) running = running || bench.StationRunning(i);
    if ((complete && !running) || interrupted) break;
  }
  // Every watch ends; on an interrupt a job running gives way at its next safe point (its row
  // "stopped").
  bench.Stop(kJoinTimeoutMs);
  if (interrupted) printer.Print("");
  CloseLine(folder);
  if (interrupted) std::cerr << "quellmark-cli: stopped\n";
  if (interrupted && running) return kExitInterrupted;
  std::cout << "hands-free: " << boards << " boards, " << green << " green\n";
  return failed ? kExitFailure : 0;
}

int RunBench(BenchArgs args) {
  // Ctrl-C and termination stop every job; they are taken by the watch below.
  InterruptWatch interrupts;
  // The folder is opened once its ports and values are known to be good; without --port, the
  // bench's ports are its settings' ([Bench] ports=).
  std::optional<Folder> opened;
  if (args.ports.empty()) args.ports = opened.emplace(FolderUse::kJobs).bench().ports;
  if (args.ports.empty()) {
    std::cerr << "quellmark-cli: bench needs at least one --port (or [Bench] ports= in "
              << kSettingsFileName << ")\n";
    return kExitUsage;
  }
  std::set<std::string> seen;
  for (auto& port : args.ports) {
    if (!TakePortName(port)) return kExitUsage;
    if (!seen.insert(port).second) {
      std::cerr << "quellmark-cli: port " << port << " is named twice\n";
      return kExitUsage;
    }
  }
  std::vector<std::pair<std::string, std::string>> changes;
  if (const int bad = ParseSets(args.sets, changes)) return bad;

  Folder& folder = opened ? *opened : opened.emplace(FolderUse::kJobs);
  if (!PrepareFolderForJobs(folder, "bench", args.moved_here)) return kExitFailure;
  const EditsWrittenOver edits{folder.settings()};

  std::unique_ptr<Bench> bench;
  BenchPrinter printer(std::cout, StdoutIsTerminal(), args.ports, [&bench](std::size_t i) {
    const auto& station = bench->station(i);
    return BenchPrinter::Counters{station.blocks_acked(), station.block_count()};
  });
  bench = std::make_unique<Bench>(
      folder, args.ports, args.only_config,
      [&printer](std::size_t i, const std::string& text, std::uint32_t color) {
        printer.Show(i, text, color);
      },
      OpenStationReporter(folder.record(), folder.line()));
  // --order, or the order the settings file names; an identifier asked for with --set.
  if (args.work_order.empty()) args.work_order = folder.work_order();
  OrderRow row;
  if (const auto problem = bench->Ask(args.work_order, args.operator_name, changes, &row);
      !problem.text.empty()) {
    std::cerr << "quellmark-cli: " << problem.text << "\n";
    return problem.usage ? kExitUsage : kExitFailure;
  }
  std::optional<OrderRow> order;
  if (!args.work_order.empty()) {
    std::cerr << "quellmark-cli: " << OrderCountText(row) << "\n";
    order = row;
  }
  // The values every board receives, saved once for all the ports.
  if (!changes.empty()) {
    FormFields form = FormFromSettings(folder.settings());
    for (const auto& [key, value] : changes) *form.Field(key) = value;
    if (const auto problem = bench->TakeForm(form, args.only_config); !problem.empty()) {
      std::cerr << "quellmark-cli: " << problem << "\n";
      return kExitFailure;
    }
  }
  if (!args.only_config && !bench->station(0).uploader().image_loaded()) {
    std::cerr << "quellmark-cli: no firmware image: " << bench->station(0).uploader().load_error
              << "\n";
  }

  if (args.hands_free) {
    return RunHandsFree(folder, *bench, printer, args, order.has_value(), interrupts);
  }
  LineReader input;
  if (args.rounds == 0) input.Start();
  // The exit code a script reads: 1 when a board did not end as it should (red, killed, its row
  // not recorded, or its job refused for a reason of the bench's), 0 otherwise; slots refused
  // because the order wants no more boards are the order's end, not a failure.
  bool failed = false;
  for (int round = 1;; ++round) {
    printer.BeginRound(round);
    bench->StartRound();
    bool interrupted = false;
    while (!bench->WaitRound(0) && !interrupted) interrupted = interrupts.Wait(50);
    if (interrupted) {
      // Every job gives way at its next pause or blocking call; their rows say "stopped".
      bench->Stop(kJoinTimeoutMs);
      printer.Print("");
      const auto results = bench->Results();
      ReportRecordErrors(results);
      for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& reason = results[i].why;
        if (!reason.empty()) std::cerr << "quellmark-cli: " << args.ports[i] << ": " << reason << "\n";
      }
      CloseLine(folder);
      std::cerr << "quellmark-cli: stopped\n";
      return kExitInterrupted;
    }
    const auto results = bench->Results();
    int green = 0;
    for (const auto& r : results) green += r.outcome == kOutcomeGreen ? 1 : 0;
    for (const auto& r : results) failed = failed || Failed(r);
    printer.Print("round " + std::to_string(round) + ": " + std::to_string(green) + " of " +
                  std::to_string(results.size()) + " green\n" + Summary(results));
    ReportRecordErrors(results);
    SendToLine(folder);
    // An order that wants no more boards ends the bench: every further job would be refused. One
    // whose count cannot be read now (the line's server away) does not: the bench goes on, and
    // its next boards take their places once the line answers again.
    if (order) {
      OrderRow now;
      bool unreadable = false;
      const std::string problem =
          OrderToWorkOn(*folder.orders(), args.work_order, now, &unreadable);
      if (unreadable) {
        printer.Print(args.work_order + ": the order's count cannot be read now: " +
                      (folder.line() ? folder.line()->FailureWords() : OneLine(problem)) + "\n");
      } else if (!problem.empty()) {
        printer.Print(OneLine(problem) + "\n");
        break;
      } else {
        printer.Print(OrderCountText(now) + "\n");
      }
    }

    if (args.rounds > 0) {
      if (round >= args.rounds) break;
      continue;
    }
    // Only what is typed after the question answers it: an Enter pressed during the round does
    // not start the next one on the same boards.
    input.Discard();
    printer.Print("Next boards in place? Enter runs the next round; q and Enter stops.\n");
    std::optional<std::string> answer;
    if (!input.Next(interrupts, answer)) {
      bench->Stop(kJoinTimeoutMs);
      CloseLine(folder);
      std::cerr << "quellmark-cli: stopped\n";
      return kExitInterrupted;
    }
    if (!answer || *answer == "q" || *answer == "Q") break;
  }
  bench->Stop(kJoinTimeoutMs);
  CloseLine(folder);
  return failed ? kExitFailure : 0;
}

}  // namespace

void AddBenchCommand(CLI::App& app, CommandList& commands) {
  auto args = std::make_shared<BenchArgs>();
  auto* bench =
      app.add_subcommand("bench", "Run one job per port, all at the same time, round after round");
  bench->add_option("--port", args->ports,
                    "A port with a board (name as listed, device path, or its socket); repeat "
                    "for each port (default: [Bench] ports= in qmComConfig)");
  bench->add_flag("--only-config", args->only_config,
                  "Only write the configuration (no firmware update)");
  bench->add_option("--set", args->sets,
                    "Change a form field for every board, e.g. --set tank_height=1200");
  auto* rounds = bench->add_option("--rounds", args->rounds,
                                   "Run this many rounds without asking (default: ask after each "
                                   "round)")
                     ->check(CLI::PositiveNumber);
  bench->add_flag("--hands-free", args->hands_free,
                  "Start each port's job when a board is put in, and wait for it to be taken "
                  "out after its job; runs until interrupted or the order is complete")
      ->excludes(rounds);
  bench->add_flag("--moved-here", args->moved_here, kMovedHereHelp);
  bench->add_option("--order", args->work_order, kOrderHelp);
  bench->add_option("--operator", args->operator_name, kOperatorHelp);
  commands.emplace_back(bench, [args] { return RunBench(*args); });
}

}  // namespace quellmark

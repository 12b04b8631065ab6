// Several boards at once, as a bench runs them: simulated boards whose lines are paced like real
// UARTs, boot loader and firmware at the same rate, one job per port (update and configuration,
// identifiers programmed, a row in the production record), round after round, a new board on
// every port between rounds. Each round's time is compared with one board's floor: the wire time
// of the bytes a job needs, plus the job's fixed pauses (a board needs them to restart and store).
//
//   quellmark-bench-line [--boards 4] [--blocks 64] [--rate 9600] [--rounds 2] [--one-port]
//                        [--window] [--operator S [--jitter 0.5] [--hands-free]] [--idle S]
//
// --one-port: one board after another on one port, as the window and `run` program them (one job
// worker, its procedures and the production record).
// --window: the rounds as the bench window runs them (its core, polled as its timer does, the
// slots' ports from the settings file); only the drawing is left out.
// --operator S: an operator swaps each board S seconds (a time drawn within S x (1 +- jitter))
// after its slot says so: by keys, the next round is pressed once every slot is swapped; with
// --hands-free, each slot starts its next board when it is put in (--rounds boards per slot).
// Boards per hour are compared with the limit: one board's floor plus S, per slot.
// --idle S: a hands-free bench whose sockets are all empty, for S seconds: the processor time it
// takes (the simulated boards' threads included).
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sys/resource.h>
#include <thread>

#include "jobs/bench/Bench.h"
#include "jobs/engine/FormPanel.h"
#include "jobs/engine/StationEngine.h"
#include "record/ProductionRecord.h"
#include "record/StationName.h"
#include "settings/AccessCodes.h"
#include "sim/PtyBoard.h"
#include "ui/core/BenchCore.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr int kBootRequestBytes = 3;
// Frames of a configuration: two version queries, eight settings (the identifier included) and
// the closing ping, each 21 bytes out and 21 back.
constexpr int kConfigExchanges = 11;
constexpr int kFrameBytes = 21;
// The worker's pauses: three seconds after the update and one with "update ok"; two before the
// configuration starts, two before its closing ping.
constexpr double kFixedPauseSeconds = 3 + 1 + 2 + 2;

void WriteFile(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int boards = 4;
  int blocks = 64;
  std::uint32_t rate = 9600;
  int rounds = 2;
  CLI::App app{"Several paced simulated boards at once, round after round"};
  app.add_option("--boards", boards, "Boards (ports) per round")->check(CLI::Range(1, 16))
      ->capture_default_str();
  app.add_option("--blocks", blocks, "Image blocks of 128 bytes")->check(CLI::Range(1, 1024))
      ->capture_default_str();
  app.add_option("--rate", rate, "Rate of boot loader and firmware")->capture_default_str();
  app.add_option("--rounds", rounds, "Rounds")->check(CLI::Range(1, 100))->capture_default_str();
  bool one_port = false;
  app.add_flag("--one-port", one_port, "One port, one board after another, as the window does");
  bool window = false;
  app.add_flag("--window", window, "The rounds as the bench window runs them");
  double swap_s = 0;
  app.add_option("--operator", swap_s, "Seconds an operator takes to swap a board")
      ->check(CLI::Range(0.0, 3600.0));
  double jitter = 0.5;
  app.add_option("--jitter", jitter, "The swap times vary by this share of --operator")
      ->check(CLI::Range(0.0, 0.9))->capture_default_str();
  bool hands_free = false;
  app.add_flag("--hands-free", hands_free, "Every slot hands-free (with --operator)");
  double idle_s = 0;
  app.add_option("--idle", idle_s, "A hands-free bench with empty sockets for this long")
      ->check(CLI::Range(0.0, 3600.0));
  CLI11_PARSE(app, argc, argv);
  if (one_port) boards = 1;

  const fs::path folder = fs::temp_directory_path() / ("quellmark-bench-line-" +
                                                       std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::current_path(folder);
  std::string image(static_cast<std::size_t>(blocks) * 128, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
  WriteFile("ZK900.zkhw", image);
  WriteFile("Zkeb.dll", std::string(kBootRequestBytes, 'B'));

  std::vector<std::unique_ptr<quellmark::sim::PtyBoard>> sims;
  std::vector<std::string> ports;
  for (int i = 0; i < boards; ++i) {
    quellmark::sim::SimOptions options;
    options.pace = true;
    options.start_in_boot_loader = true;
    options.boot_rate = rate;
    options.firmware_rate = rate;
    if (hands_free) {
      // The operator's hands: taken out as the slot says so, the next one in after the swap.
      options.stay_ms = 0;
      options.out_min_ms = static_cast<int>(swap_s * (1 - jitter) * 1000);
      options.out_max_ms = static_cast<int>(swap_s * (1 + jitter) * 1000);
      options.swap_seed = 101 + static_cast<unsigned>(i);
      options.last_board = rounds;
    } else if (idle_s == 0) {
      options.new_board_after_ping = true;
    }
    auto board = std::make_unique<quellmark::sim::PtyBoard>(options);
    if (!board->Start()) {
      std::fprintf(stderr, "no pseudo-terminal\n");
      return 1;
    }
    ports.push_back(board->port_name());
    sims.push_back(std::move(board));
  }
  std::string slots;
  for (const auto& port : ports) slots += (slots.empty() ? "" : ",") + port;
  WriteFile("qmComConfig", "[Quellmark]\r\nDeviceId=1000\r\nbaudrate=" + std::to_string(rate) +
                               "\r\nfun_89=" + std::to_string(quellmark::kDeviceIdAccessCode) +
                               "\r\n[Bench]\r\nports=" + slots + "\r\n");
  const double wire_bytes = kBootRequestBytes + 1 + blocks * 133.0 + 2 +
                            kConfigExchanges * 2.0 * kFrameBytes;
  const double floor = kFixedPauseSeconds + wire_bytes * 10.0 / rate;
  std::printf("%d boards, %d blocks at %u baud; one board's floor %.2f s (wire %.2f s + pauses "
              "%.0f s)%s\n",
              boards, blocks, rate, floor, floor - kFixedPauseSeconds, kFixedPauseSeconds,
              one_port ? ", one port as the window programs them"
                       : (window ? ", as the bench window runs them" : ""));
  int failures = 0;
  const auto report = [&](int round, double seconds, int green) {
    failures += boards - green;
    std::printf("round %d: %.2f s = %.2f x one board's floor (%d of %d green)\n", round, seconds,
                seconds / floor, green, boards);
    std::fflush(stdout);
  };
  const auto clean_up = [&] {
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(folder);
    return failures == 0 ? 0 : 1;
  };

  if (window) {
    int status = 0;
    {
      quellmark::ui::BenchCore core;
      for (const auto& problem : core.Open()) std::fprintf(stderr, "%s\n", problem.c_str());
      for (int round = 1; round <= rounds; ++round) {
        const auto start = Steady::now();
        if (const auto problem = core.StartRound(core.Form(), false); !problem.empty()) {
          std::fprintf(stderr, "%s\n", problem.c_str());
          status = 1;
          break;
        }
        do {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the window's tick
          core.Poll();
        } while (core.AnyRunning());
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        int green = 0;
        for (int i = 0; i < boards; ++i) {
          green += core.slot(std::size_t(i)).state == quellmark::ui::TileState::kGreen ? 1 : 0;
        }
        report(round, seconds, green);
      }
    }
    const int cleaned = clean_up();
    return status != 0 ? status : cleaned;
  }

  quellmark::Folder bench_folder(quellmark::FolderUse::kJobs);
  bench_folder.PrepareJobs();
  if (!bench_folder.counter_problem().empty() || !bench_folder.problem().empty()) {
    std::fprintf(stderr, "%s%s\n", bench_folder.counter_problem().c_str(),
                 bench_folder.problem().c_str());
    return 1;
  }
  quellmark::DeviceSettings& settings = bench_folder.settings();

  if (one_port) {
    // The window's way: one station on one port, one job after another, each with its row.
    quellmark::FormPanel panel(settings, ports[0], false, nullptr);
    quellmark::StationEngine station(bench_folder, panel, ports[0], quellmark::StationOptions{});
    station.LoadFiles();
    station.Start();
    for (int round = 1; round <= rounds; ++round) {
      const auto start = Steady::now();
      const auto done = station.jobs_finished();
      station.PressGo();
      station.WaitForJobs(done + 1);
      const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
      report(round, seconds, panel.status_color() == quellmark::kStatusGreen ? 1 : 0);
    }
    station.Stop();
    station.Join(quellmark::kJoinTimeoutMs);
    bench_folder.End();
    return clean_up();
  }

  quellmark::Bench bench(bench_folder, ports, false, nullptr);
  if (idle_s > 0) {
    for (auto& sim : sims) sim->WithBoard([](quellmark::sim::SimBoard& b) { b.TakeOut(); });
    for (int i = 0; i < boards; ++i) bench.SetHandsFree(std::size_t(i), true);
    const auto cpu = [] {
      rusage usage{};
      ::getrusage(RUSAGE_SELF, &usage);
      return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the watches under way
    const double before = cpu();
    const auto start = Steady::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(idle_s));
    const double used = cpu() - before;
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    std::printf("idle hands-free bench of %d slots: %.2f %% of one core (%.3f s in %.1f s)\n",
                boards, 100.0 * used / seconds, used, seconds);
    bench.Stop(quellmark::kJoinTimeoutMs);
    return clean_up();
  }
  if (swap_s > 0) {
    const double limit_cycle = floor + swap_s;
    const double limit = boards * 3600.0 / limit_cycle;
    double cycle = 0;
    int green = 0;
    if (hands_free) {
      // Each slot's cycle: from its first board's end to its last's, per board after the first.
      const auto slots = static_cast<std::size_t>(boards);
      std::vector<Steady::time_point> first(slots);
      std::vector<Steady::time_point> last(slots);
      std::vector<std::uint64_t> seen(slots, 0);
      for (int i = 0; i < boards; ++i) bench.SetHandsFree(std::size_t(i), true);
      for (bool done = false; !done;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        done = true;
        for (std::size_t i = 0; i < std::size_t(boards); ++i) {
          const std::uint64_t finished = bench.JobsFinished(i);
          if (finished != seen[i] && !bench.StationRunning(i)) {
            seen[i] = finished;
            last[i] = Steady::now();
            if (finished == 1) first[i] = last[i];
            green += bench.ResultOf(i).outcome == quellmark::kOutcomeGreen ? 1 : 0;
          }
          done = done && seen[i] >= std::uint64_t(rounds);
        }
      }
      for (std::size_t i = 0; i < std::size_t(boards); ++i) {
        cycle += std::chrono::duration<double>(last[i] - first[i]).count() / (rounds - 1);
      }
      cycle /= boards;
    } else {
      // By keys: a round, then the operator swaps every board (each S after the round's end),
      // and presses the next round once the last is in.
      std::mt19937 random(7);
      std::uniform_real_distribution<double> swap(swap_s * (1 - jitter), swap_s * (1 + jitter));
      const auto start = Steady::now();
      for (int round = 1; round <= rounds; ++round) {
        bench.StartRound();
        bench.WaitRound(30 * 60 * 1000);
        for (const auto& r : bench.Results()) green += r.outcome == quellmark::kOutcomeGreen ? 1 : 0;
        double slowest = 0;
        for (int i = 0; i < boards; ++i) slowest = std::max(slowest, swap(random));
        std::this_thread::sleep_for(std::chrono::duration<double>(slowest));
      }
      cycle = std::chrono::duration<double>(Steady::now() - start).count() / rounds;
    }
    failures = boards * rounds - green;
    const double per_hour = boards * 3600.0 / cycle;
    std::printf("%s, an operator's swap %.1f s (+-%.0f%%): %.0f boards per hour, %.2f s a board "
                "and slot; the limit (floor + swap) %.0f per hour: %.1f%% of it (%d of %d green)\n",
                hands_free ? "hands-free" : "by keys", swap_s, jitter * 100, per_hour, cycle,
                limit, 100.0 * per_hour / limit, green, boards * rounds);
    bench.Stop(quellmark::kJoinTimeoutMs);
    return clean_up();
  }
  for (int round = 1; round <= rounds; ++round) {
    const auto start = Steady::now();
    bench.StartRound();
    bench.WaitRound(30 * 60 * 1000);
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    int green = 0;
    for (const auto& r : bench.Results()) green += r.outcome == quellmark::kOutcomeGreen ? 1 : 0;
    report(round, seconds, green);
  }
  bench.Stop(quellmark::kJoinTimeoutMs);
  return clean_up();
}

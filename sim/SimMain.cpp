// quellmark-sim: a simulated sensor board on a pseudo-terminal.
//
// Prints the port name (e.g. "pts/3") on the first line of its output, then answers like a board
// until it is stopped with Ctrl-C or SIGTERM. SIGUSR1 writes the record file without stopping;
// SIGUSR2 puts a new board in place of the one on the line.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "settings/AtomicFile.h"
#include "sim/PtyBoard.h"

namespace {

using quellmark::sim::PtyBoard;
using quellmark::sim::SimBoard;
using quellmark::sim::SimOptions;

void WriteRecord(PtyBoard& board, const std::string& record, const std::string& image_out) {
  if (!record.empty()) {
    const auto text = board.WithBoard([](SimBoard& b) { return b.RecordText(); });
    quellmark::ReplaceFileContents(record, text);
  }
  if (!image_out.empty()) {
    const auto image = board.WithBoard([](SimBoard& b) { return b.image(); });
    quellmark::ReplaceFileContents(
        image_out, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string boot_request_file;
  std::string record;
  std::string image_out;

  CLI::App app{"Simulated sensor board on a pseudo-terminal"};
  app.add_option("--rate", options.firmware_rate, "Rate at which the firmware answers")
      ->capture_default_str();
  app.add_option("--boot-rate", options.boot_rate, "Rate at which the boot loader answers")
      ->capture_default_str();
  app.add_flag("--boot", options.start_in_boot_loader, "Start in the boot loader");
  app.add_option("--hw", options.hw_version, "Hardware version (command 84, selector 0)")
      ->capture_default_str();
  app.add_option("--sw", options.sw_version, "Software version (command 84, selector 2)")
      ->capture_default_str();
  app.add_option("--boot-request", boot_request_file,
                 "File whose bytes wake the boot loader (default: any bytes)")
      ->check(CLI::ExistingFile);
  app.add_flag("--pace", options.pace,
               "Pace the line like a real UART (10 bit times per byte, both directions)");
  app.add_flag("--silent", options.silent, "Answer nothing");
  app.add_flag("--noise", options.noise, "Send junk before every reply");
  app.add_flag("--bad-checksum", options.bad_checksum, "Reply with a wrong checksum");
  app.add_flag("--wrong-command", options.wrong_command, "Reply with another command number");
  app.add_option("--stop-after", options.stop_after_command,
                 "Fall silent after answering this command");
  app.add_option("--nak-block", options.nak_block, "NAK the n-th block received (1-based)");
  app.add_option("--nak-times", options.nak_times, "How often to NAK that block")
      ->capture_default_str();
  app.add_option("--can-block", options.can_block, "Cancel the transfer at the n-th block");
  app.add_flag("--ignore-eot", options.ignore_eot, "Never acknowledge the end of a transfer");
  app.add_option("--slow-command", options.slow_command, "Answer this command only after --slow-ms");
  app.add_option("--slow-ms", options.slow_ms, "Delay of the answer to --slow-command")
      ->capture_default_str();
  app.add_option("--vanish-at-block", options.vanish_at_block,
                 "Go away, port and all, when the n-th block arrives (like a pulled adapter)");
  app.add_option("--faults-on-board", options.faults_on_board,
                 "The faults belong to the n-th board on the line alone (0: every board)")
      ->capture_default_str();
  app.add_flag("--new-board-after-ping", options.new_board_after_ping,
               "After answering a ping (a job's end), put a new board in this one's place");
  app.add_option("--stay-ms", options.stay_ms,
                 "After a job, take the board out this many ms later, and later put a new one "
                 "in (default: it stays in)");
  app.add_option("--out-min-ms", options.out_min_ms, "A board taken out stays out at least ...")
      ->capture_default_str();
  app.add_option("--out-max-ms", options.out_max_ms, "... and at most this many ms")
      ->capture_default_str();
  app.add_option("--swap-seed", options.swap_seed, "Seed of the times boards stay out")
      ->capture_default_str();
  app.add_option("--last-board", options.last_board,
                 "After the job of the n-th board the socket stays empty (0: never)")
      ->capture_default_str();
  app.add_option("--record", record,
                 "Write what the board received to this file on exit and after each transfer");
  app.add_option("--image-out", image_out,
                 "Write the received firmware image to this file on exit and after each transfer");
  CLI11_PARSE(app, argc, argv);

  if (!boot_request_file.empty()) {
    std::ifstream in(boot_request_file, std::ios::binary);
    options.boot_request.assign(std::istreambuf_iterator<char>(in), {});
  }

  // Signals are taken by sigwait() below, not by the board's thread.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  PtyBoard board(options);
  if (!board.Start()) {
    std::cerr << "quellmark-sim: no pseudo-terminal available\n";
    return 1;
  }
  std::cout << board.port_name() << std::endl;
  std::cerr << "Simulated board on " << board.device_path() << ": firmware at "
            << options.firmware_rate << " baud, boot loader at " << options.boot_rate << " baud"
            << (options.start_in_boot_loader ? " (starts in the boot loader)" : "") << "\n";

  int transfers_written = 0;
  for (;;) {
    // A board that went away ends the program, as a pulled adapter ends its port.
    const timespec tick{0, 100 * 1000 * 1000};
    const int received = sigtimedwait(&signals, nullptr, &tick);
    if (board.gone()) break;
    // The files are written anew after every completed transfer too.
    const int transfers = board.WithBoard([](SimBoard& b) { return b.transfers_completed(); });
    if (transfers != transfers_written) {
      transfers_written = transfers;
      WriteRecord(board, record, image_out);
    }
    if (received < 0) continue;
    if (received == SIGUSR2) {
      board.WithBoard([](SimBoard& b) { b.NewBoard(); });
      continue;
    }
    if (received == SIGUSR1) {
      WriteRecord(board, record, image_out);
      continue;
    }
    break;
  }
  board.Stop();
  WriteRecord(board, record, image_out);
  return 0;
}

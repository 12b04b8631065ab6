// Measures the firmware transfer against a simulated board whose line is paced like a real UART
// (10 bit times per byte, both directions), and compares it with the wire time of the same bytes.
// The transfer is stop-and-wait, so everything the tool spends per block shows as overhead.
//
//   quellmark-bench-transfer [--blocks 1024] [--rate 115200] [--runs 3]
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>

#include "firmware/FirmwareUploader.h"
#include "serial/DeviceLink.h"
#include "sim/PtyBoard.h"

namespace {

using Steady = std::chrono::steady_clock;

// One transfer of `blocks` blocks; its duration in seconds, or a negative value on failure.
double TransferOnce(int blocks, std::uint32_t rate) {
  quellmark::sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = rate;
  options.pace = true;
  quellmark::sim::PtyBoard board(options);
  if (!board.Start()) return -1;

  quellmark::FirmwareUploader uploader;
  for (std::size_t i = 0; i < quellmark::FirmwareUploader::kImageCapacity; ++i) {
    uploader.image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  }
  uploader.image_length = blocks * 128;
  uploader.block_count = blocks;
  uploader.boot_request_length = 3;

  quellmark::DeviceLink link;
  if (!link.Open(board.port_name(), rate)) return -1;
  uploader.link_port = &link.port;
  if (uploader.StartTransfer() != 0) return -1;
  const auto start = Steady::now();
  std::int32_t result;
  while ((result = uploader.SendNextBlock()) == 0) {
  }
  const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
  return result == 1 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  int blocks = 1024;
  std::uint32_t rate = 115200;
  int runs = 3;
  CLI::App app{"Firmware transfer against a paced simulated board"};
  app.add_option("--blocks", blocks, "Blocks of 128 bytes (1..1024)")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  app.add_option("--rate", rate, "Line rate")->capture_default_str();
  app.add_option("--runs", runs, "Transfers; the best counts")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  // Every block: 132 bytes out, one ACK back; then EOT and its ACK.
  const double wire = (blocks * 133.0 + 2.0) * 10.0 / rate;
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    const double seconds = TransferOnce(blocks, rate);
    if (seconds < 0) {
      std::fprintf(stderr, "transfer failed\n");
      return 1;
    }
    std::printf("run %d: %.3f s\n", run + 1, seconds);
    if (run == 0 || seconds < best) best = seconds;
  }
  std::printf("%d blocks at %u baud: transfer %.3f s, wire time %.3f s, %.2f %% above the wire\n",
              blocks, rate, best, wire, (best / wire - 1.0) * 100.0);
  std::printf("per block: %.1f us of the tool's own time\n", (best - wire) / blocks * 1e6);
  return 0;
}

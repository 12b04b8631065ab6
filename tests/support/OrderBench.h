// A bench's folder for the tests of work orders and of the job's one way through: its settings,
// its firmware image and simulated boards in their boot loader (each board that ends its job is
// replaced by a new one, as an operator does), and quellmark-cli run in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "settings/AccessCodes.h"
#include "sim/PtyBoard.h"
#include "support/Frames.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark::test {

inline int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Image(char last) {
  std::string image(1000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 37);
  image.back() = last;
  return image;
}

// A bench's folder with its firmware image (`last`: the image's last byte) and simulated boards
// in their firmware; each board that ends its job is replaced by a new one, as an operator does.
class OrderBench {
 public:
  // `first_id`: the settings file's DeviceId; `ids`: identifier programming on; `extra`: more of
  // the settings file after its sections. The event log (`log`) is on.
  OrderBench(const std::string& line, int first_id, int boards, char last = 'x', bool ids = true,
             const std::string& extra = "") {
    std::ofstream(dir_ / "qmComConfig")
        << "[Quellmark]\nDeviceId=" << first_id << "\nfun_89=" << (ids ? kDeviceIdAccessCode : 1)
        << "\nbaudrate=9600\nfilter=250\nhwpath=fw.bin\nfun_log=" << kLogAccessCode << "\n"
        << (line.empty() ? "" : "[Line]\ndsn=" + line + "\nblock=2\n") << extra;
    std::ofstream(dir_ / "Zkeb.dll") << "BOOT";
    std::ofstream(dir_ / "fw.bin", std::ios::binary) << Image(last);
    for (int i = 0; i < boards; ++i) {
      sim::SimOptions options;
      options.firmware_rate = 115200;
      options.boot_rate = 115200;
      options.start_in_boot_loader = true;
      options.new_board_after_ping = true;
      boards_.push_back(std::make_unique<sim::PtyBoard>(options));
      EXPECT_TRUE(boards_.back()->Start());
    }
  }

  // Runs quellmark-cli with `args` in the folder: its output and exit code.
  // `crash_at`: the crash point (QUELLMARK_CRASH_AT) the process is to kill itself at.
  std::pair<std::string, int> Cli(std::vector<std::string> args, const std::string& crash_at = "") {
    args.insert(args.begin(), QUELLMARK_CLI_BINARY);
    if (!crash_at.empty()) ::setenv("QUELLMARK_CRASH_AT", crash_at.c_str(), 1);
    ChildProcess cli(args, dir_.path().string(), true);
    ::unsetenv("QUELLMARK_CRASH_AT");
    std::string out = cli.ReadAll();
    return {out, ExitCode(cli.Wait())};
  }

  // `typed`: the bench's standard input is the test's to type into (ChildProcess::Write).
  std::unique_ptr<ChildProcess> StartBench(std::vector<std::string> extra, bool typed = false) {
    std::vector<std::string> args{QUELLMARK_CLI_BINARY, "bench"};
    for (const auto& b : boards_) {
      args.push_back("--port");
      args.push_back(b->port_name());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(args, dir_.path().string(), true, typed);
  }

  // Every identifier the boards received, and the bytes of image they received.
  std::vector<int> IdsSent() {
    std::vector<int> all;
    for (auto& b : boards_) {
      for (const int id :
           test::IdentifiersIn(b->WithBoard([](sim::SimBoard& s) { return s.frames(); }))) {
        all.push_back(id);
      }
    }
    return all;
  }
  std::size_t ImageBytesReceived() {
    std::size_t n = 0;
    for (auto& b : boards_) n += b->WithBoard([](sim::SimBoard& s) { return s.image().size(); });
    return n;
  }

  sim::PtyBoard& board(std::size_t i) { return *boards_[i]; }
  std::size_t size() const { return boards_.size(); }
  std::string port(std::size_t i) { return "/dev/" + boards_[i]->port_name(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  test::TempDir dir_;
  std::vector<std::unique_ptr<sim::PtyBoard>> boards_;
};

}  // namespace quellmark::test

// quellmark-cli as a shell or a script runs it, in a working directory of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "settings/AccessCodes.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using test::ChildProcess;
using test::ReadFile;

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CliTest, RunOnlyConfigConfiguresTheBoard) {
  test::TempDir dir;
  std::ofstream(dir / "qmComConfig")
      << "[Quellmark]\nDeviceId=41\nfun_log=" << kLogAccessCode << "\n";
  sim::SimOptions options;
  options.firmware_rate = 115200;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());

  ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--port", board.port_name(), "--only-config",
                    "--set", "tank_height=2500", "--set", "baudrate=19200"},
                   dir.path().string());
  EXPECT_EQ(cli.ReadAll(),
            "start config setting\n"
            "start config setting.\n"
            "start config setting..\n"
            "config setting ok\n");
  EXPECT_EQ(ExitCode(cli.Wait()), 0);

  const std::string settings = ReadFile(dir / "qmComConfig");
  EXPECT_NE(settings.find("DeviceId=42\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("tank_height=2500\n"), std::string::npos) << settings;
  const auto values = board.WithBoard([](sim::SimBoard& b) { return b.values(); });
  EXPECT_EQ(values.at(87).first, 2500);
  EXPECT_EQ(values.at(80).first, 192);

  const std::string log = ReadFile(dir / "log");
  for (const char* line : {" config->baudrate:128000 try\r\n", " config->baudrate:115200 try\r\n",
                           " config->baudrate:115200 ok\r\n", " config return:0, update:0\r\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

TEST(CliTest, UsageErrorsExitWithTwo) {
  test::TempDir dir;
  const std::vector<std::vector<std::string>> calls = {
      {"run", "--port", "pts/0", "--only-config", "--set", "colour=blue"},
      {"run", "--port", "pts/0", "--only-config", "--set", "DeviceId"},
      {"run", "--only-config"},
      {"run", "--port", "/tmp/not-a-port", "--only-config"},
      {"no-such-command"},
      {},
  };
  for (const auto& args : calls) {
    std::vector<std::string> argv{QUELLMARK_CLI_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess cli(argv, dir.path().string());
    EXPECT_EQ(cli.ReadAll(), "") << argv.size();
    EXPECT_EQ(ExitCode(cli.Wait()), 2) << (args.empty() ? "" : args.back());
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "qmComConfig")) << "no job ran";
}

TEST(CliTest, RunUpdatesThenConfigures) {
  test::TempDir dir;
  std::ofstream(dir / "Zkeb.dll") << "BOOT";
  std::string image(1000, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 37);
  std::ofstream(dir / "fw.bin", std::ios::binary) << image;
  std::ofstream(dir / "zktm.dll") << std::string(5000, 'p');
  std::ofstream(dir / "qmComConfig") << "[Quellmark]\nDeviceId=9\nhwpath=fw.bin\n";
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = 128000;
  options.firmware_rate = 128000;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());

  ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--port", "/dev/" + board.port_name()},
                   dir.path().string());
  // Each update attempt first clears the status line: an empty line.
  EXPECT_EQ(cli.ReadAll(),
            "\n"
            "start update\n"
            "start update.\n"
            "update  12\nupdate  25\nupdate  37\nupdate  50\n"
            "update  62\nupdate  75\nupdate  87\nupdate 100\n"
            "update ok\n"
            "update ok.\n"
            "start config setting\n"
            "start config setting.\n"
            "config setting ok\n");
  EXPECT_EQ(ExitCode(cli.Wait()), 0);
  const auto received = board.WithBoard([](sim::SimBoard& b) { return b.image(); });
  ASSERT_EQ(received.size(), 1024u);
  EXPECT_EQ(std::string(received.begin(), received.begin() + 1000), image);
  EXPECT_NE(ReadFile(dir / "qmComConfig").find("DeviceId=10\n"), std::string::npos);
}

TEST(CliTest, DemoUploadStreamsTheDefaultImage) {
  test::TempDir dir;
  std::ofstream(dir / "ZK900.zkhw", std::ios::binary) << std::string(256, 'z');
  sim::PtyBoard board({});
  ASSERT_TRUE(board.Start());
  ChildProcess cli({QUELLMARK_CLI_BINARY, "demo-upload", "--port", board.port_name()},
                   dir.path().string());
  EXPECT_EQ(cli.ReadAll(), "demo upload sent\n");
  EXPECT_EQ(ExitCode(cli.Wait()), 0);
  ChildProcess absent({QUELLMARK_CLI_BINARY, "demo-upload", "--port", "ttyNOSUCH9"},
                      dir.path().string());
  EXPECT_EQ(ExitCode(absent.Wait()), 1);
}

TEST(CliTest, PortsListsExtraPortsInComboOrder) {
  sim::PtyBoard board({});
  ASSERT_TRUE(board.Start());
  ::setenv("QUELLMARK_EXTRA_PORTS", (board.port_name() + "=Simulated board").c_str(), 1);
  ChildProcess cli({QUELLMARK_CLI_BINARY, "ports"});
  const std::string out = cli.ReadAll();
  ::unsetenv("QUELLMARK_EXTRA_PORTS");
  EXPECT_EQ(ExitCode(cli.Wait()), 0);
  const std::string entry = board.port_name() + "  Simulated board (" + board.port_name() + ")\n";
  EXPECT_NE(out.find(entry), std::string::npos) << out;
}

TEST(CliTest, InterruptStopsTheJob) {
  test::TempDir dir;
  sim::SimOptions options;
  options.silent = true;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--port", board.port_name(), "--only-config"},
                   dir.path().string());
  EXPECT_EQ(cli.ReadLine(), "start config setting");
  EXPECT_EQ(cli.ReadLine(), "start config setting.");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  cli.Signal(SIGINT);
  const int status = cli.Wait();
  EXPECT_EQ(ExitCode(status), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  // The port is free again at once.
  ChildProcess ping({QUELLMARK_CLI_BINARY, "ping", "--port", board.port_name()});
  EXPECT_EQ(ping.ReadAll(), "ping failed (-1)\n");
}

}  // namespace
}  // namespace quellmark

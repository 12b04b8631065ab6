// quellmark-cli as a shell or a script runs it, in a working directory of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "settings/AccessCodes.h"
#include "settings/DeviceSettings.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/SettingsAfterJob.h"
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
      << "[Quellmark]\nbaudrate=9600\nDeviceId=41\nfun_log=" << kLogAccessCode << "\n";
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

// No board leaves untraced: a job whose row cannot be written is refused before its board is
// touched (it was configured green, "not recorded", and run exited 0).
TEST(CliTest, ARecordThatCannotBeWrittenRefusesTheJobBeforeTheBoard) {
  test::TempDir dir;
  std::ofstream(dir / "qmComConfig") << "[Quellmark]\nbaudrate=9600\nDeviceId=41\n";
  std::filesystem::create_directory(dir / "production.sqlite");  // no database can go there
  sim::SimOptions options;
  options.firmware_rate = 128000;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());

  ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--port", board.port_name(), "--only-config"},
                   dir.path().string(), true);
  const std::string out = cli.ReadAll();
  EXPECT_EQ(ExitCode(cli.Wait()), 1) << out;
  EXPECT_NE(out.find("no board is touched while its row cannot be written: production.sqlite: "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("config setting ok"), std::string::npos) << out;
  EXPECT_TRUE(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }).empty());
}

// Reads and writes of the settings file in a folder, as the system tells them (inotify).
class SettingsFileWatch {
 public:
  explicit SettingsFileWatch(const std::filesystem::path& dir)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_MOVED_TO),
              0);
  }
  ~SettingsFileWatch() { ::close(fd_); }
  // What happened to qmComConfig since the last call: opened for reading only, and written (a
  // new file renamed into its place, or the file written where it stands).
  std::pair<int, int> ReadsAndWrites() {
    int reads = 0;
    int writes = 0;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string(event->name) == "qmComConfig") {
          reads += (event->mask & IN_CLOSE_NOWRITE) ? 1 : 0;
          writes += (event->mask & (IN_MOVED_TO | IN_CLOSE_WRITE)) ? 1 : 0;
        }
        at += sizeof(inotify_event) + event->len;
      }
    }
    return {reads, writes};
  }

 private:
  int fd_;
};

// One run reads the settings file once, when it opens the folder, and writes it only with a save
// that changes what it holds (a run read it ten times and wrote it four).
TEST(CliTest, ARunReadsTheSettingsFileOnceAndWritesOnlyWhatChanges) {
  test::TempDir dir;
  test::WriteFile(dir / "qmComConfig", test::FullSettings(500, true));
  test::WriteFile(dir / "Zkeb.dll", "BRQ");
  test::WriteFile(dir / "ZK900.zkhw", std::string(128 * 4, 'i'));
  sim::SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_request = {'B', 'R', 'Q'};
  options.boot_rate = 115200;
  options.firmware_rate = 115200;
  options.hw_version = 9;
  options.sw_version = 77;
  options.new_board_after_ping = true;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  SettingsFileWatch watch(dir.path());
  // The first run writes where its counter lives, the next DeviceId and the versions its board
  // answered; the second, on a board that answers the same, the next DeviceId alone.
  for (const int writes : {3, 1}) {
    ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--port", board.port_name()},
                     dir.path().string(), true);
    const std::string out = cli.ReadAll();
    ASSERT_EQ(ExitCode(cli.Wait()), 0) << out;
    EXPECT_EQ(watch.ReadsAndWrites(), std::make_pair(1, writes)) << out;
  }
  const auto values = test::SettingsValues(dir / "qmComConfig");
  EXPECT_EQ(values.at("DeviceId"), "502");
  EXPECT_EQ(values.at("soft_version"), "77");
}

TEST(CliTest, UsageErrorsExitWithTwo) {
  test::TempDir dir;
  const std::vector<std::vector<std::string>> calls = {
      {"run", "--port", "pts/0", "--only-config", "--set", "colour=blue"},
      {"run", "--port", "pts/0", "--only-config", "--set", "DeviceId"},
      // Values are checked: a board must never receive another number than the one given.
      {"run", "--port", "pts/0", "--only-config", "--set", "DeviceId="},
      {"run", "--port", "pts/0", "--only-config", "--set", "DeviceId=70000"},
      {"run", "--port", "pts/0", "--only-config", "--set", "tank_height=12345"},
      {"run", "--port", "pts/0", "--only-config", "--set", "filter=-5"},
      {"run", "--port", "pts/0", "--only-config", "--set", "baudrate=9600x"},
      {"run", "--port", "pts/0", "--only-config", "--set", "proto=99999999999999999999"},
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
  std::ofstream(dir / "qmComConfig") << "[Quellmark]\nbaudrate=9600\nDeviceId=9\nhwpath=fw.bin\n";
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
  // No port at all is said so.
  ::setenv("QUELLMARK_ONLY_EXTRA_PORTS", "1", 1);
  ChildProcess none({QUELLMARK_CLI_BINARY, "ports"});
  const std::string nothing = none.ReadAll();
  ::unsetenv("QUELLMARK_ONLY_EXTRA_PORTS");
  EXPECT_EQ(ExitCode(none.Wait()), 0);
  EXPECT_EQ(nothing, "no ports found\n");
}

// Where an identifier could be handed out twice, or settings could be lost, the command refuses
// to work and leaves the board and the files alone.
TEST(CliTest, RefusesToProgramWhereTheCounterIsNotSafe) {
  const std::string id_on = "[Quellmark]\nbaudrate=9600\nDeviceId=41\nfun_89=" +
                            std::to_string(kDeviceIdAccessCode) + "\n";
  struct Case {
    const char* name;
    std::string settings;
    bool hold_counter;  // another process (this test) holds the folder's counter
    bool read_only;
    std::string message;
  };
  const Case cases[] = {
      {"unreadable settings", "[Quellmark]\nbaudrate=9600\nDeviceId=41\nhwpath=\xB9\xCC.zkhw\n", false, false,
       "quellmark-cli: qmComConfig cannot be read: not UTF-8 text"},
      {"counter held elsewhere", id_on, true, false,
       "quellmark-cli: DeviceId counter in use by another Quellmark (process "},
      {"counter cannot be saved", id_on, false, true, "qmComConfig cannot be saved"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::WriteFile(dir / "qmComConfig", c.settings);
    std::unique_ptr<DeviceSettings> holder;
    std::string error;
    if (c.hold_counter) {
      holder = std::make_unique<DeviceSettings>(dir / "qmComConfig");
      ASSERT_TRUE(holder->LockCounter(error)) << error;
    }
    if (c.read_only) ::chmod((dir / "qmComConfig").c_str(), 0444);
    sim::SimOptions options;
    options.firmware_rate = 128000;
    sim::PtyBoard board(options);
    ASSERT_TRUE(board.Start());
    ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--port", board.port_name(), "--only-config"},
                     dir.path().string(), true);
    const std::string out = cli.ReadAll();
    EXPECT_EQ(ExitCode(cli.Wait()), 1) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(ReadFile(dir / "qmComConfig"), c.settings) << c.name;
    EXPECT_TRUE(board.WithBoard([](sim::SimBoard& b) { return b.frames(); }).empty()) << c.name;
  }
}

// After every kind of job, in `run` and in `bench`, the settings file holds the versions the
// board answered and the next identifier, and every other value as it was.
TEST(CliTest, TheSettingsFileAfterEveryKindOfJob) {
  struct Case {
    const char* name;
    const char* command;  // "run" or "bench"
    bool update;
    bool id_programming;
    int vanish_at_block;  // the board goes away during the update: the job fails
    std::vector<std::string> extra;
    int exit_code;
    bool versions_read;
    int device_id_after;  // the settings hold DeviceId=500 before
  };
  const Case cases[] = {
      {"run, update and configuration, identifier", "run", true, true, 0, {}, 0, true, 501},
      {"run, configuration, identifier", "run", false, true, 0, {}, 0, true, 501},
      {"run, configuration, no identifier", "run", false, false, 0, {}, 0, true, 501},
      {"run, failed update, identifier", "run", true, true, 2, {}, 1, false, 500},
      {"run, refused identifier", "run", false, true, 0, {"--set", "DeviceId=400"}, 2, false, 500},
      {"bench, update and configuration, identifier", "bench", true, true, 0, {}, 0, true, 501},
      {"bench, configuration, identifier", "bench", false, true, 0, {}, 0, true, 501},
      {"bench, configuration, no identifier", "bench", false, false, 0, {}, 0, true, 501},
      {"bench, refused identifier",
       "bench",
       false,
       true,
       0,
       {"--set", "DeviceId=400"},
       2,
       false,
       500},
  };
  // All at once: each case is a folder, a board and a process of its own.
  struct Running {
    test::TempDir dir;
    std::map<std::string, std::string> before;
    std::unique_ptr<sim::PtyBoard> board;
    std::unique_ptr<ChildProcess> cli;
  };
  std::vector<Running> running(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Running& r = running[i];
    test::WriteFile(r.dir / "qmComConfig", test::FullSettings(500, c.id_programming));
    test::WriteFile(r.dir / "Zkeb.dll", "BRQ");
    test::WriteFile(r.dir / "ZK900.zkhw", std::string(128 * 8, 'i'));
    r.before = test::SettingsValues(r.dir / "qmComConfig");
    sim::SimOptions options;
    options.start_in_boot_loader = c.update;
    options.boot_request = {'B', 'R', 'Q'};
    options.boot_rate = 115200;
    options.firmware_rate = 115200;
    options.hw_version = 9;
    options.sw_version = 77;
    options.vanish_at_block = c.vanish_at_block;
    r.board = std::make_unique<sim::PtyBoard>(options);
    ASSERT_TRUE(r.board->Start());
    std::vector<std::string> args{QUELLMARK_CLI_BINARY, c.command, "--port", r.board->port_name()};
    if (std::string(c.command) == "bench") args.insert(args.end(), {"--rounds", "1"});
    if (!c.update) args.push_back("--only-config");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    r.cli = std::make_unique<ChildProcess>(args, r.dir.path().string(), true);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Running& r = running[i];
    const std::string out = r.cli->ReadAll();
    EXPECT_EQ(ExitCode(r.cli->Wait()), c.exit_code) << c.name << ": " << out;
    test::ExpectSettingsAfterJob(r.before, test::SettingsValues(r.dir / "qmComConfig"),
                                 c.versions_read ? "9" : "1", c.versions_read ? "77" : "2",
                                 c.device_id_after, std::string(c.name) + ": " + out);
  }
}

// Without a firmware image the boot loader is never woken: the board keeps its firmware, and the
// job ends red with a text that names the file.
TEST(CliTest, NoImageLeavesTheBoardAlone) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "no firmware image: ZK900.zkhw: No such file or directory"},
      {"empty", "no firmware image: ZK900.zkhw: the file is empty"},
      {"too large", "no firmware image: ZK900.zkhw: larger than 131072 bytes"},
  };
  for (const auto& [image, message] : cases) {
    test::TempDir dir;
    std::ofstream(dir / "Zkeb.dll") << "BOOT";
    std::ofstream(dir / "zktm.dll") << std::string(5000, 'p');
    if (image == "empty") std::ofstream(dir / "ZK900.zkhw") << "";
    if (image == "too large") std::ofstream(dir / "ZK900.zkhw") << std::string(131073, 'i');
    sim::SimOptions options;
    options.start_in_boot_loader = true;
    options.boot_rate = 128000;
    sim::PtyBoard board(options);
    ASSERT_TRUE(board.Start());
    ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--port", board.port_name()},
                     dir.path().string());
    const std::string out = cli.ReadAll();
    EXPECT_EQ(ExitCode(cli.Wait()), 1) << out;
    EXPECT_EQ(out, "\nstart update\n" + message + "\n");
    const std::string record = board.WithBoard([](sim::SimBoard& b) { return b.RecordText(); });
    EXPECT_EQ(record.find("boot request"), std::string::npos) << record;
  }
}

// A pulled adapter (the simulated board goes away in the middle of the transfer) ends the job at
// once with a clear text, without spinning the processor through the remaining attempts.
TEST(CliTest, PulledAdapterEndsTheJobPromptly) {
  test::TempDir dir;
  std::ofstream(dir / "Zkeb.dll") << "BOOT";
  std::ofstream(dir / "ZK900.zkhw") << std::string(128 * 20, 'i');
  ChildProcess sim({QUELLMARK_SIM_BINARY, "--boot", "--boot-rate", "128000", "--rate", "128000",
                    "--vanish-at-block", "5"});
  const std::string port = sim.ReadLine();
  ASSERT_FALSE(port.empty());
  const auto start = std::chrono::steady_clock::now();
  ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--port", port}, dir.path().string());
  const std::string out = cli.ReadAll();
  EXPECT_EQ(ExitCode(cli.Wait()), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(out.find("update  20\nport " + port + " is gone\n"), std::string::npos) << out;
  EXPECT_LT(took, std::chrono::seconds(3)) << "five attempts would take half a minute";
  EXPECT_LT(cli.CpuSeconds(), 0.5);
  EXPECT_EQ(ExitCode(sim.Wait()), 0) << "the board went away by itself";
}

// Ctrl-C while the board takes its time over the echo of command 89: the board may hold the
// identifier, so the counter moves past it before the program exits.
TEST(CliTest, InterruptWhileTheIdentifierIsInFlightAdvancesTheCounter) {
  test::TempDir dir;
  test::WriteFile(dir / "qmComConfig", "[Quellmark]\nbaudrate=9600\nDeviceId=41\nfun_89=" +
                                           std::to_string(kDeviceIdAccessCode) + "\n");
  sim::SimOptions options;
  options.firmware_rate = 128000;
  options.slow_command = 89;
  options.slow_ms = 3000;
  sim::PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  ChildProcess cli({QUELLMARK_CLI_BINARY, "run", "--port", board.port_name(), "--only-config"},
                   dir.path().string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool sent = false;
  while (!sent && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto frames = board.WithBoard([](sim::SimBoard& b) { return b.frames(); });
    sent = !frames.empty() && frames.back().rfind("*ZKT,89,0000,0041", 0) == 0;
  }
  ASSERT_TRUE(sent);
  cli.Signal(SIGINT);
  EXPECT_EQ(ExitCode(cli.Wait()), 130);
  EXPECT_NE(ReadFile(dir / "qmComConfig").find("DeviceId=42\n"), std::string::npos)
      << ReadFile(dir / "qmComConfig");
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

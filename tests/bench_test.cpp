// quellmark-cli bench against simulated boards, one per port, and the production record it
// leaves: every board's row, identifiers that are never handed out twice, gaps for boards that
// fail, rates remembered per port, and a record that survives a killed process.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "jobs/engine/JobWorker.h"
#include "record/ProductionRecord.h"
#include "record/Sha256.h"
#include "settings/AccessCodes.h"
#include "settings/DeviceSettings.h"
#include "settings/TextCodec.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/Invariant.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;
using test::ChildProcess;

// Runs the real command-line program as a child process against simulated boards and checks it
// from three sides: its output and exit code, the production record and counter on disk, and the
// frames the boards received. The fixture fills a fresh folder with settings, boot request and
// image; a test adds its boards and then builds the arguments from their port names. Expected
// identifiers are counted from the first one in the settings, 120. The last test needs no board:
// it fills a record itself and checks how the records command prints and filters it.
constexpr std::uint32_t kRate = 115200;  // second in the search order
constexpr int kFirstId = 120;

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Boards for configuration only: their firmware runs.
void InFirmware(SimOptions& o) {
  o.start_in_boot_loader = false;
}

// Identifiers a board received with command 89, in order.
std::vector<int> IdsSent(PtyBoard& board) {
  return test::IdentifiersIn(board.WithBoard([](SimBoard& b) { return b.frames(); }));
}

class BenchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "qmComConfig")
        << "[Quellmark]\nbaudrate=9600\nDeviceId=" << kFirstId << "\nfun_89=" << kDeviceIdAccessCode
        << "\nfun_log=" << kLogAccessCode << "\n";
    test::WriteFile(dir_ / "Zkeb.dll", "BRQ");
    image_.resize(1000);
    for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<char>(i * 31 + 7);
    test::WriteFile(dir_ / "ZK900.zkhw", image_);
  }

  // A board in its boot loader; after each job a new board takes its place.
  PtyBoard& AddBoard(const std::function<void(SimOptions&)>& set = nullptr) {
    SimOptions options;
    options.start_in_boot_loader = true;
    options.boot_rate = kRate;
    options.firmware_rate = kRate;
    options.boot_request = {'B', 'R', 'Q'};
    options.new_board_after_ping = true;
    // Runs after the defaults, so a test can override any of them, as InFirmware does with the
    // boot loader start.
    if (set) set(options);
    // Held by pointer so that a reference returned earlier stays valid when the vector grows with
    // the next board.
    boards_.push_back(std::make_unique<PtyBoard>(options));
    // An EXPECT, because the ASSERT macros return from the function without a value and cannot be
    // used in one that returns something.
    EXPECT_TRUE(boards_.back()->Start());
    return *boards_.back();
  }

  // Lists the boards added so far, in that order, so call it after the last AddBoard. The extra
  // arguments come last.
  std::vector<std::string> BenchArgs(std::vector<std::string> extra) {
    std::vector<std::string> args{QUELLMARK_CLI_BINARY, "bench"};
    for (const auto& b : boards_) {
      args.push_back("--port");
      args.push_back(b->port_name());
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Opens the record anew on each call and so sees what is on disk now. Read returns an error
  // text, empty on success, and the empty filter selects all rows.
  RecordTable Rows() {
    RecordTable table;
    EXPECT_EQ(ProductionRecord(dir_ / kRecordFileName).Read({}, table), "");
    return table;
  }

  std::uint16_t Counter() { return DeviceSettings(dir_ / "qmComConfig").values().DeviceId; }

  PtyBoard& BoardOn(const std::string& port) {
    for (auto& b : boards_) {
      if (b->port_name() == port) return *b;
    }
    ADD_FAILURE() << "no board on " << port;
    // The failure is already noted; some board has to be returned so that the test can go on and
    // report the rest.
    return *boards_.front();
  }

  test::TempDir dir_;
  std::string image_;
  std::vector<std::unique_ptr<PtyBoard>> boards_;
};

TEST_F(BenchTest, FourPortsInOneRoundAllGreenWithConsecutiveIdentifiersAndWholeRows) {
  for (int i = 0; i < 4; ++i) AddBoard();
  ChildProcess cli(
      BenchArgs({"--rounds", "1", "--set", "tank_height=1500", "--set", "baudrate=9600"}),
      dir_.path().string());
  const std::string out = cli.ReadAll();
  EXPECT_EQ(ExitCode(cli.Wait()), 0) << out;
  EXPECT_NE(out.find("round 1: 4 of 4 green"), std::string::npos) << out;

  const RecordTable rows = Rows();
  ASSERT_EQ(rows.rows.size(), 4u);
  std::set<int> ids;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    SCOPED_TRACE(*rows.Get(r, "port"));
    const int id = std::stoi(rows.Get(r, "device_id").value_or("-1"));
    ids.insert(id);
    // The identifier of the row is the one its board received, once.
    EXPECT_EQ(IdsSent(BoardOn(*rows.Get(r, "port"))), std::vector<int>{id});
    const std::map<std::string, std::optional<std::string>> expected = {
        {"outcome", kOutcomeGreen},
        {"device_id_state", kIdProgrammed},
        {"mode", "update+config"},
        {"status", "config setting ok"},
        {"image_name", "ZK900.zkhw"},
        {"image_size", "1000"},
        {"image_sha256",
         Sha256::Hex(reinterpret_cast<const std::uint8_t*>(image_.data()), image_.size())},
        {"boot_rate", std::to_string(kRate)},
        {"firmware_rate", std::to_string(kRate)},
        {"hw_version", "3"},
        {"sw_version", "12"},
        {"tank_height", "1500"},
        {"baudrate", "9600"},
        {"filter", "300"},
        {"update_results", "0"},
        {"config_results", "0"},
        {"attempts", "2"},
        {"gaps", ""},
    };
    for (const auto& [column, value] : expected) EXPECT_EQ(rows.Get(r, column), value) << column;
    for (const char* column : {"uid", "started", "ended", "station", "proto", "sound_wave_speed",
                               "addressOfProto16", "sound_wave_speed_55", "duration_s"}) {
      EXPECT_TRUE(rows.Get(r, column)) << column << " is empty";
    }
    EXPECT_LE(*rows.Get(r, "started"), *rows.Get(r, "ended"));
  }
  EXPECT_EQ(ids, (std::set<int>{kFirstId, kFirstId + 1, kFirstId + 2, kFirstId + 3}));
  EXPECT_EQ(Counter(), kFirstId + 4);
}

TEST_F(BenchTest, ABoardFailingMidTransferSpendsNoIdentifierWhileTheOthersFinish) {
  AddBoard();
  PtyBoard& pulled = AddBoard([](SimOptions& o) { o.vanish_at_block = 3; });
  const std::string pulled_port = pulled.port_name();
  AddBoard();
  ChildProcess cli(BenchArgs({"--rounds", "1"}), dir_.path().string());
  const std::string out = cli.ReadAll();
  EXPECT_EQ(ExitCode(cli.Wait()), 1) << "not every board was green\n" << out;
  EXPECT_NE(out.find("round 1: 2 of 3 green"), std::string::npos) << out;
  // Its line in the summary says why, once.
  const auto line_at = out.find("\n" + pulled_port + " ");
  ASSERT_NE(line_at, std::string::npos) << out;
  const std::string line = out.substr(line_at + 1, out.find('\n', line_at + 1) - line_at - 1);
  EXPECT_EQ(line.substr(line.size() - std::string("  port " + pulled_port + " is gone").size()),
            "  port " + pulled_port + " is gone")
      << line;

  const RecordTable rows = Rows();
  ASSERT_EQ(rows.rows.size(), 3u);
  std::set<int> programmed;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    if (rows.Get(r, "port") == pulled_port) {
      // Its identifier never left the tool: it went back, and the row says how far the job got.
      EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeRed);
      EXPECT_EQ(rows.Get(r, "device_id"), std::nullopt);
      EXPECT_EQ(rows.Get(r, "status"), "port " + pulled_port + " is gone");
      EXPECT_EQ(rows.Get(r, "phase"), "update");
      EXPECT_EQ(rows.Get(r, "blocks_acked"), "2");
      EXPECT_TRUE(IdsSent(pulled).empty());
    } else {
      const int id = std::stoi(rows.Get(r, "device_id").value_or("-1"));
      EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeGreen);
      EXPECT_EQ(rows.Get(r, "device_id_state"), kIdProgrammed);
      EXPECT_EQ(rows.Get(r, "phase"), "done");
      EXPECT_EQ(IdsSent(BoardOn(*rows.Get(r, "port"))), std::vector<int>{id});
      programmed.insert(id);
    }
  }
  EXPECT_EQ(programmed.size(), 2u);
  std::vector<std::vector<int>> received;
  for (auto& b : boards_) received.push_back(IdsSent(*b));
  test::CheckIdentifierInvariant(ProductionRecord(dir_ / kRecordFileName), received);
  EXPECT_GT(Counter(), *programmed.rbegin());
}

TEST_F(BenchTest, RoundAfterRoundNoIdentifierRepeatsAndEachPortStartsAtItsLastRate) {
  AddBoard(InFirmware);
  AddBoard(InFirmware);
  constexpr int kRounds = 3;
  ChildProcess cli(BenchArgs({"--only-config", "--rounds", std::to_string(kRounds)}),
                   dir_.path().string());
  const std::string out = cli.ReadAll();
  EXPECT_EQ(ExitCode(cli.Wait()), 0) << out;

  const RecordTable rows = Rows();
  ASSERT_EQ(rows.rows.size(), 2u * kRounds);
  std::set<int> ids;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeGreen);
    EXPECT_EQ(rows.Get(r, "mode"), "config");
    EXPECT_EQ(rows.Get(r, "image_name"), std::nullopt);
    ids.insert(std::stoi(rows.Get(r, "device_id").value_or("-1")));
  }
  EXPECT_EQ(ids.size(), 2u * kRounds) << "an identifier was handed out twice";
  EXPECT_EQ(*ids.begin(), kFirstId);
  EXPECT_EQ(*ids.rbegin(), kFirstId + 2 * kRounds - 1);
  std::vector<int> all_sent;
  for (auto& b : boards_) {
    for (const int id : IdsSent(*b)) all_sent.push_back(id);
  }
  EXPECT_EQ(all_sent.size(), ids.size());

  // The first round searches from the top of the list; later ones start where the board answered.
  // The ports' lines interleave in the folder's log: each says its port.
  int tries = 0;
  std::map<std::string, int> first_rate_tries;  // by port
  std::map<std::string, int> lines;
  for (const auto& line : test::LogLines(dir_ / "log")) {
    const auto colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << "a bench's line names its port: " << line;
    const std::string port = line.substr(0, colon);
    const std::string text = line.substr(colon + 2);
    ++lines[port];
    if (text.find(" try") == std::string::npos) continue;
    ++tries;
    if (text == "config->baudrate:128000 try") ++first_rate_tries[port];
  }
  std::map<std::string, int> once_each;
  for (auto& b : boards_) once_each[b->port_name()] = 1;
  EXPECT_EQ(first_rate_tries, once_each) << "one miss per port, in the first round only";
  EXPECT_EQ(lines.size(), boards_.size()) << "no line but the ports'";
  EXPECT_EQ(tries, 2 * 2 + 2 * (kRounds - 1));
}

// Ctrl-C, a termination request and a closed terminal alike: every job stops and writes its row.
TEST_F(BenchTest, EveryWayToEndStopsEveryJobAndRecordsThemAsStopped) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // The boards of the previous signal go first, so BenchArgs names just the two added below.
    boards_.clear();
    SetUp();  // a fresh counter, and no record
    std::filesystem::remove(dir_ / kRecordFileName);
    // SQLite keeps recent commits in the -wal file beside the database, so the side files are
    // removed together with it.
    std::filesystem::remove(dir_ / "production.sqlite-wal");
    std::filesystem::remove(dir_ / "production.sqlite-shm");
    AddBoard([](SimOptions& o) { o.pace = true; });  // a transfer long enough to be stopped in
    AddBoard([](SimOptions& o) { o.pace = true; });
    // Must follow SetUp, which would put the short image back. At 115200 baud and ten bit times
    // per byte the line carries 11520 bytes a second, so 60000 bytes take more than five seconds.
    image_.assign(60000, 'x');
    test::WriteFile(dir_ / "ZK900.zkhw", image_);
    ChildProcess cli(BenchArgs({"--rounds", "1"}), dir_.path().string());
    // Stopped in the middle of the transfers: once each board has acknowledged a block (each
    // port's "update" line; piped, a status is a line with its port in front).
    std::set<std::string> updating;
    // A set of ports, not a count of lines: one port may report several updates before the other
    // has reported its first.
    while (updating.size() < boards_.size()) {
      const std::string line = cli.ReadLine();
      // Two empty reads in a row count as the end of the output; a single blank line does not.
      ASSERT_FALSE(line.empty() && cli.ReadLine().empty()) << "the bench ended early";
      const auto colon = line.find(": update ");
      if (colon != std::string::npos) updating.insert(line.substr(0, colon));
    }
    const auto start = std::chrono::steady_clock::now();
    cli.Signal(signal);
    cli.ReadAll();
    // The same code for all three signals; by shell convention it is 128 + 2, the number of
    // SIGINT.
    EXPECT_EQ(ExitCode(cli.Wait()), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Stopped before command 89: no board holds an identifier, so none is spent; the rows say how
    // far the transfers got.
    const RecordTable rows = Rows();
    ASSERT_EQ(rows.rows.size(), 2u);
    for (std::size_t r = 0; r < rows.rows.size(); ++r) {
      EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeStopped);
      EXPECT_EQ(rows.Get(r, "device_id"), std::nullopt);
      EXPECT_EQ(rows.Get(r, "phase"), "update");
      // Sure to hold because the signal was sent only after both ports had shown an update line.
      EXPECT_GT(std::stoi(rows.Get(r, "blocks_acked").value_or("0")), 0);
      EXPECT_EQ(rows.Get(r, "attempts"), "1") << "the attempt the stop cut short";
      EXPECT_EQ(rows.Get(r, "update_results"), std::to_string(kStopped));
    }
    RecordTable ledger;
    ASSERT_EQ(ProductionRecord(dir_ / kRecordFileName).ReadLedger(ledger), "");
    // Two entries although no board received an identifier: each job takes its own before the
    // transfer, and the ledger keeps it as returned.
    ASSERT_EQ(ledger.rows.size(), 2u);
    for (std::size_t r = 0; r < ledger.rows.size(); ++r) {
      EXPECT_EQ(ledger.Get(r, "state"), kLedgerReturned);
    }
    // The last one taken goes back to the counter (the other is a hole no board holds).
    EXPECT_LE(Counter(), kFirstId + 1);
  }
}

// A board that acknowledged its identifier holds it, whatever comes after: Ctrl-C in the pause
// after command 89 leaves a stopped row whose identifier is programmed, never a gap.
TEST_F(BenchTest, AnIdentifierTheBoardAcknowledgedIsProgrammedEvenWhenStoppedAfterwards) {
  PtyBoard& board = AddBoard(InFirmware);
  ChildProcess cli(BenchArgs({"--only-config", "--rounds", "1"}), dir_.path().string());
  // The bench has the board's echo once its ledger says so (the board has the frame before).
  const auto programmed = [this] {
    RecordTable ledger;
    // Asked while the bench is still writing. An error from ReadLedger, for example before the
    // record exists, just counts as not yet.
    return ProductionRecord(dir_ / kRecordFileName).ReadLedger(ledger).empty() &&
           ledger.rows.size() == 1 && ledger.Get(0, "state") == kIdProgrammed;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 20 ms, far shorter than the two-second pause the signal has to fall into. The
  // deadline keeps a bench that hangs from hanging the test.
  while (!programmed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reads the ledger once more, so an echo that came just as the deadline passed still counts.
  ASSERT_TRUE(programmed()) << "the bench did not get the board's echo";
  ASSERT_EQ(IdsSent(board), std::vector<int>{kFirstId});
  cli.Signal(SIGINT);  // in the two seconds before the final ping
  cli.ReadAll();
  EXPECT_EQ(ExitCode(cli.Wait()), 130);
  const RecordTable rows = Rows();
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.Get(0, "outcome"), kOutcomeStopped);
  EXPECT_EQ(rows.Get(0, "device_id"), std::to_string(kFirstId));
  EXPECT_EQ(rows.Get(0, "device_id_state"), kIdProgrammed);
  test::CheckIdentifierInvariant(ProductionRecord(dir_ / kRecordFileName), {IdsSent(board)});
}

// A bench hands out new identifiers only: --set DeviceId below one a board holds is refused.
TEST_F(BenchTest, SetDeviceIdBelowTheRecordIsRefused) {
  PtyBoard& board = AddBoard(InFirmware);
  {
    // The scope ends the first bench before the second starts. Its exit code is asserted because
    // the refusal below depends on 120 being in the record.
    ChildProcess cli(BenchArgs({"--only-config", "--rounds", "1"}), dir_.path().string());
    cli.ReadAll();
    ASSERT_EQ(ExitCode(cli.Wait()), 0);
  }
  ChildProcess cli(BenchArgs({"--only-config", "--rounds", "1", "--set",
                              "DeviceId=" + std::to_string(kFirstId)}),
                   dir_.path().string(), true);
  const std::string out = cli.ReadAll();
  // Refused as a usage error, before a job starts; the board's list below still holds just the 120
  // from the first run.
  EXPECT_EQ(ExitCode(cli.Wait()), 2) << out;
  EXPECT_NE(out.find("DeviceId " + std::to_string(kFirstId) + " went to a board on "),
            std::string::npos)
      << out;
  EXPECT_EQ(IdsSent(board), std::vector<int>{kFirstId}) << "nothing more was sent";
}

// A record this user may only read (another user's, in a folder that is this user's): every job
// is refused before its board is touched, and says why; a row that could not be written must
// never follow a board that was programmed. As root the commands run as another user, since root
// may write any file.
TEST_F(BenchTest, ARecordThisUserCannotWriteRefusesEveryJobBeforeItsBoard) {
  PtyBoard& board = AddBoard(InFirmware);
  {
    ChildProcess cli(BenchArgs({"--only-config", "--rounds", "1"}), dir_.path().string());
    cli.ReadAll();
    ASSERT_EQ(ExitCode(cli.Wait()), 0);
  }
  ASSERT_EQ(IdsSent(board), std::vector<int>{kFirstId});
  std::vector<std::string> as_user;
  const auto record = dir_ / kRecordFileName;
  if (::geteuid() == 0) {
    // The folder and everything in it the other user's, the record root's, the port theirs too.
    constexpr uid_t kNobody = 65534;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
    ASSERT_EQ(::chown(dir_.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(record.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(record.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(board.device_path().c_str(), 0666), 0);
    as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  } else {
    ASSERT_EQ(::chmod(record.c_str(), 0444), 0);
  }
  const std::size_t frames = board.WithBoard([](SimBoard& b) { return b.frames().size(); });
  const std::vector<std::vector<std::string>> commands = {
      {QUELLMARK_CLI_BINARY, "run", "--only-config", "--port", board.port_name()},
      {QUELLMARK_CLI_BINARY, "bench", "--only-config", "--rounds", "1", "--port",
       board.port_name()},
  };
  // With identifiers programmed the folder refuses at its start (it takes them up in the record);
  // without, each job's gate does.
  for (const bool identifiers : {true, false}) {
    if (!identifiers) {
      const auto settings = dir_ / "qmComConfig";
      std::ofstream(settings) << "[Quellmark]\nbaudrate=9600\nDeviceId=" << kFirstId + 1 << "\n";
      if (::geteuid() == 0) {
        ASSERT_EQ(::chown(settings.c_str(), 65534, 65534), 0);
      }
    }
    for (const auto& command : commands) {
      std::vector<std::string> args = as_user;
      args.insert(args.end(), command.begin(), command.end());
      ChildProcess cli(args, dir_.path().string(), true);
      const std::string out = cli.ReadAll();
      const std::string what = command[1] + (identifiers ? " with identifiers" : "");
      EXPECT_EQ(ExitCode(cli.Wait()), 1) << what << ": " << out;
      EXPECT_NE(out.find("production.sqlite: cannot write: this user may only read it"),
                std::string::npos)
          << what << ": " << out;
      if (!identifiers) {
        EXPECT_NE(out.find("no board is touched while its row cannot be written"),
                  std::string::npos)
            << what << ": " << out;
      }
      EXPECT_EQ(board.WithBoard([](SimBoard& b) { return b.frames().size(); }), frames)
          << what << ": the board was touched: " << out;
    }
  }
  EXPECT_EQ(Rows().rows.size(), 1u) << "the first round's row, and no other";
}

// A port kept by its socket: when the adapter there comes back under another name between two
// rounds, the slot follows it.
TEST_F(BenchTest, APortKeptBySocketFollowsTheAdapterToItsNewName) {
  PtyBoard& first = AddBoard(InFirmware);
  SimOptions options;
  options.start_in_boot_loader = false;
  options.firmware_rate = kRate;
  // Kept out of boards_ because it plays the same adapter under a new name, not a second port of
  // the bench.
  PtyBoard second(options);
  ASSERT_TRUE(second.Start());
  test::TempDir places;
  const std::string socket = "pci-0000:00:14.0-usb-0:1.2:1.0-port0";
  // Links the socket's name to the board's terminal in a private folder; QUELLMARK_SERIAL_BY_PATH
  // points the program there.
  std::filesystem::create_symlink("/dev/" + first.port_name(), places / socket);
  ::setenv("QUELLMARK_SERIAL_BY_PATH", places.path().c_str(), 1);
  {
    ::setenv("QUELLMARK_EXTRA_PORTS", (first.port_name() + "=Simulated board").c_str(), 1);
    // A child receives its environment when it starts, so the extra port can be unset right after
    // this line while the folder variable stays for the bench below.
    ChildProcess ports({QUELLMARK_CLI_BINARY, "ports"});
    ::unsetenv("QUELLMARK_EXTRA_PORTS");
    const std::string out = ports.ReadAll();
    ports.Wait();
    EXPECT_NE(out.find("(" + first.port_name() + ")  socket " + socket + "\n"), std::string::npos)
        << out;
  }
  ChildProcess cli({QUELLMARK_CLI_BINARY, "bench", "--only-config", "--rounds", "2", "--port",
                    "socket " + socket},
                   dir_.path().string(), true);
  // The first board took its identifier; the adapter is pulled and comes back as another tty.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Once the first board has its identifier, the first round no longer needs to find the port by
  // its socket, and the link can be moved before the second round looks it up.
  while (IdsSent(first).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The old link has to go first, since create_symlink fails on an existing name. In between the
  // socket is empty, as with a pulled adapter.
  std::filesystem::remove(places / socket);
  std::filesystem::create_symlink("/dev/" + second.port_name(), places / socket);
  const std::string out = cli.ReadAll();
  ::unsetenv("QUELLMARK_SERIAL_BY_PATH");
  EXPECT_EQ(ExitCode(cli.Wait()), 0) << out;
  EXPECT_EQ(IdsSent(first), std::vector<int>{kFirstId});
  EXPECT_EQ(IdsSent(second), std::vector<int>{kFirstId + 1}) << out;
  const RecordTable rows = Rows();
  ASSERT_EQ(rows.rows.size(), 2u);
  // The rows carry the terminal each job really used, not the socket given on the command line.
  EXPECT_EQ(rows.Get(0, "port"), first.port_name());
  EXPECT_EQ(rows.Get(1, "port"), second.port_name());
}

// A port kept by its socket whose adapter is plugged in only after the bench started: the first
// round finds nothing there; once the adapter is in, the slot finds it and programs its board.
TEST_F(BenchTest, ASocketWhoseAdapterIsPluggedInAfterTheStartIsFollowed) {
  SimOptions options;
  options.start_in_boot_loader = false;
  options.firmware_rate = kRate;
  PtyBoard board(options);
  ASSERT_TRUE(board.Start());
  test::TempDir places;
  const std::string socket = "pci-0000:00:14.0-usb-0:1.3:1.0-port0";
  ::setenv("QUELLMARK_SERIAL_BY_PATH", places.path().c_str(), 1);
  ChildProcess cli({QUELLMARK_CLI_BINARY, "bench", "--only-config", "--port", "socket " + socket},
                   dir_.path().string(), true, true);
  ::unsetenv("QUELLMARK_SERIAL_BY_PATH");
  std::string said;
  ASSERT_TRUE(cli.ReadUntil("Next boards in place?", said)) << said;
  EXPECT_NE(said.find("cannot open"), std::string::npos) << said;
  EXPECT_TRUE(IdsSent(board).empty());
  // The adapter is plugged in; the operator presses Enter for the next round, then q.
  std::filesystem::create_symlink("/dev/" + board.port_name(), places / socket);
  ASSERT_TRUE(cli.Write("\n"));
  ASSERT_TRUE(cli.ReadUntil("Next boards in place?", said)) << said;
  ASSERT_TRUE(cli.Write("q\n"));
  const std::string out = said + cli.ReadAll();
  cli.Wait();
  EXPECT_EQ(IdsSent(board), std::vector<int>{kFirstId}) << out;
  const RecordTable rows = Rows();
  ASSERT_EQ(rows.rows.size(), 2u) << out;
  EXPECT_EQ(rows.Get(1, "outcome"), "green") << out;
  EXPECT_EQ(rows.Get(1, "port"), board.port_name()) << out;
}

// Without --port, the bench takes its ports from its settings ([Bench] ports=, in slot order).
TEST_F(BenchTest, ThePortsTheSettingsKeep) {
  PtyBoard& a = AddBoard(InFirmware);
  PtyBoard& b = AddBoard(InFirmware);
  // Appended, so the counter and access codes from SetUp stay. The ports can only be added here,
  // after the boards have started and have names.
  std::ofstream(dir_ / "qmComConfig", std::ios::app)
      << "[Bench]\nports=" << a.port_name() << ", " << b.port_name() << "\n";
  ChildProcess cli({QUELLMARK_CLI_BINARY, "bench", "--only-config", "--rounds", "1"},
                   dir_.path().string());
  const std::string out = cli.ReadAll();
  EXPECT_EQ(ExitCode(cli.Wait()), 0) << out;
  ASSERT_EQ(IdsSent(a).size(), 1u);
  ASSERT_EQ(IdsSent(b).size(), 1u);
  // Compared as a set, because two jobs running side by side may take 120 and 121 in either order.
  EXPECT_EQ((std::set<int>{IdsSent(a)[0], IdsSent(b)[0]}), (std::set<int>{kFirstId, kFirstId + 1}));
}

TEST_F(BenchTest, AKilledBenchLeavesARecordWithEveryFinishedRow) {
  AddBoard(InFirmware);
  AddBoard(InFirmware);
  ChildProcess cli(BenchArgs({"--only-config", "--rounds", "100"}), dir_.path().string());
  int summaries = 0;
  while (summaries < 2) {
    const std::string line = cli.ReadLine();
    if (line.rfind("round ", 0) == 0 && line.find(" green") != std::string::npos) ++summaries;
    ASSERT_FALSE(line.empty() && cli.ReadLine().empty()) << "the bench ended early";
  }
  // Killed at some moment of the third round.
  std::mt19937 rng(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 4000));
  cli.Signal(SIGKILL);
  cli.Wait();

  const auto file = dir_ / kRecordFileName;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "ok");
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  // Every finished job's row, green; a job the kill caught with its identifier out is read as
  // the killed row its folder's next start writes, never as green.
  const RecordTable rows = Rows();
  std::size_t green = 0;
  std::set<std::string> ids;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    if (rows.Get(r, "outcome") == kOutcomeKilled) {
      EXPECT_EQ(rows.Get(r, "status"), "the process ended in the job");
    } else {
      EXPECT_EQ(rows.Get(r, "outcome"), kOutcomeGreen) << rows.Get(r, "status").value_or("");
      ++green;
    }
    EXPECT_TRUE(rows.Get(r, "ended"));
    EXPECT_TRUE(ids.insert(rows.Get(r, "device_id").value_or("")).second) << "repeated";
  }
  EXPECT_GE(green, 4u) << "the rows of both finished rounds";
  EXPECT_GE(Counter(), kFirstId + rows.rows.size());
}

TEST_F(BenchTest, RefusedBesideAnotherCounterAndOnBadArguments) {
  AddBoard();
  {
    // Another Quellmark counts identifiers in this folder.
    DeviceSettings other(dir_ / "qmComConfig");
    std::string error;
    // Holds the counter's lock in the test's own process while the child tries to start in the
    // same folder.
    ASSERT_TRUE(other.LockCounter(error)) << error;
    ChildProcess cli(BenchArgs({"--rounds", "1"}), dir_.path().string(), true);
    const std::string out = cli.ReadAll();
    EXPECT_EQ(ExitCode(cli.Wait()), 1);
    EXPECT_NE(out.find("no bench runs here meanwhile"), std::string::npos) << out;
  }
  // The refused bench took no identifier: the counter still stands at the 120 from SetUp.
  EXPECT_EQ(Counter(), kFirstId);
  const std::string port = boards_.front()->port_name();
  // Each call breaks one rule: the same port under two spellings, no port given or kept in the
  // settings, zero rounds, an identifier above the 65535 that 16 bits hold, a time that is no
  // date, and a negative identifier.
  const std::vector<std::vector<std::string>> calls = {
      {"bench", "--port", port, "--port", "/dev/" + port},
      {"bench"},
      {"bench", "--port", port, "--rounds", "0"},
      {"bench", "--port", port, "--set", "DeviceId=70000"},
      {"records", "--since", "last week"},
      {"records", "--device-id", "-1"},
  };
  for (const auto& call : calls) {
    std::vector<std::string> argv{QUELLMARK_CLI_BINARY};
    argv.insert(argv.end(), call.begin(), call.end());
    ChildProcess cli(argv, dir_.path().string(), true);
    const std::string out = cli.ReadAll();
    EXPECT_EQ(ExitCode(cli.Wait()), 2) << call.back() << ": " << out;
  }
  EXPECT_TRUE(IdsSent(*boards_.front()).empty());
}

// Splits CSV text (quoted fields, CRLF rows) into rows of fields.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Starts with one row holding one empty field, so there is always a field to append to.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one. In a field ending with ""pulled""", the
      // first pair gives a quote, the next pair gives another, and the last single quote closes
      // the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        rows.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        rows.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Reached only outside quotes, so a line break within a quoted field stays part of its text.
      rows.emplace_back(1);
      ++i;
    } else {
      rows.back().back() += c;
    }
  }
  // The CRLF after the last row has opened one more, empty row; it is dropped here. Empty input
  // therefore gives no rows at all.
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// The table and the summary pad by the columns a text takes on a terminal, not by its bytes: a
// station named with accents or CJK characters keeps every column after it in line.
TEST(RecordsCommandTest, ColumnsLineUpWhateverTheNamesAreWrittenIn) {
  EXPECT_EQ(DisplayWidth("bench-2"), 7u);
  EXPECT_EQ(DisplayWidth("Prüfstand"), 9u);
  EXPECT_EQ(DisplayWidth("Pru\xCC\x88" "fstand"), 9u) << "a combining mark takes no column";
  EXPECT_EQ(DisplayWidth("北京"), 4u);
  EXPECT_EQ(DisplayWidth("\xFF"), 1u);
  test::TempDir dir;
  ProductionRecord record(dir / kRecordFileName);
  int n = 0;
  for (const char* station : {"bench-2", "Prüfstand-北京", "Bänk"}) {
    JobRecord row;
    row.uid = "u" + std::to_string(++n);
    row.started = row.ended = "2026-12-01T08:0" + std::to_string(n) + ":00.000Z";
    row.station = station;
    row.port = "ttyUSB0";
    row.mode = "config";
    row.outcome = kOutcomeGreen;
    row.status = "config setting ok";
    ASSERT_EQ(record.Add(row), "");
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--summary"}}) {
    std::vector<std::string> all{QUELLMARK_CLI_BINARY, "records"};
    all.insert(all.end(), args.begin(), args.end());
    ChildProcess cli(all, dir.path().string(), true);
    const std::string out = cli.ReadAll();
    ASSERT_EQ(ExitCode(cli.Wait()), 0) << out;
    std::set<std::size_t> at;
    std::size_t lines = 0;
    for (std::size_t begin = 0; begin < out.size();) {
      const std::size_t end = out.find('\n', begin);
      const std::string line = out.substr(begin, end - begin);
      begin = end == std::string::npos ? out.size() : end + 1;
      const auto port = line.find("ttyUSB0");
      if (port == std::string::npos) continue;
      ++lines;
      at.insert(DisplayWidth(line.substr(0, port)));
    }
    EXPECT_EQ(lines, 3u) << out;
    EXPECT_EQ(at.size(), 1u) << "the port column starts at one place on every line:\n" << out;
  }
}

TEST(RecordsCommandTest, TableCsvAndFilters) {
  test::TempDir dir;
  ProductionRecord record(dir / kRecordFileName);
  const struct {
    const char* uid;
    int id;
    const char* started;
    const char* status;
  } rows[] = {{"r1", 200, "2026-11-30T23:00:00.000Z", "config setting ok"},
              {"r2", 201, "2026-12-01T08:00:00.000Z", "port ttyUSB1 is gone, \"pulled\""},
              {"r3", 202, "2026-12-02T08:00:00.000Z", "config setting ok"}};
  for (const auto& r : rows) {
    JobRecord row;
    row.uid = r.uid;
    row.started = row.ended = r.started;
    row.station = "bench-2";
    row.port = "ttyUSB0";
    row.mode = "config";
    row.device_id = r.id;
    row.device_id_state = kIdProgrammed;
    row.outcome = std::string_view(r.uid) == "r2" ? kOutcomeRed : kOutcomeGreen;
    row.status = r.status;
    row.duration_s = std::string_view(r.uid) == "r1" ? 48.26 : 17.44;
    ASSERT_EQ(record.Add(row), "");
  }
  const auto run = [&](std::vector<std::string> args, int exit_code = 0) {
    args.insert(args.begin(), {QUELLMARK_CLI_BINARY, "records"});
    ChildProcess cli(args, dir.path().string(), true);
    std::string out = cli.ReadAll();
    EXPECT_EQ(ExitCode(cli.Wait()), exit_code) << out;
    return out;
  };

  const auto csv = ParseCsv(run({"--csv"}));
  ASSERT_EQ(csv.size(), 4u);
  RecordTable table;
  ASSERT_EQ(record.Read({}, table), "");
  EXPECT_EQ(csv[0], table.columns) << "a header row of every column";
  const auto status_column =
      std::find(table.columns.begin(), table.columns.end(), "status") - table.columns.begin();
  for (std::size_t r = 0; r < 3; ++r) {
    ASSERT_EQ(csv[r + 1].size(), table.columns.size());
    EXPECT_EQ(csv[r + 1][static_cast<std::size_t>(status_column)], rows[r].status);
  }
  EXPECT_EQ(ParseCsv(run({"--csv", "--device-id", "201"})).size(), 2u);
  const auto uid_column = static_cast<std::size_t>(
      std::find(table.columns.begin(), table.columns.end(), "uid") - table.columns.begin());
  const auto since = ParseCsv(run({"--csv", "--since", "2026-12-01"}));
  ASSERT_EQ(since.size(), 3u);
  EXPECT_EQ(since[1][uid_column], "r2");

  const std::string text = run({});
  EXPECT_EQ(text.rfind("started (UTC)", 0), 0u) << "the time the filters use" << text;
  EXPECT_LT(text.find("2026-11-30T23:00:00"), text.find("2026-12-02T08:00:00")) << "newest last";
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_NE(text.find(" 48.3 "), std::string::npos) << "seconds rounded to a tenth: " << text;

  // The filters, each alone; a trailing Z is taken.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> uids;
  } filters[] = {
      {{"--outcome", "red"}, {"r2"}},
      {{"--until", "2026-12-01T08:00Z"}, {"r1"}},
      {{"--since", "2026-12-01", "--until", "2026-12-02"}, {"r2"}},
      {{"--port", "ttyUSB0", "--station", "bench-2"}, {"r1", "r2", "r3"}},
      {{"--station", "bench-9"}, {}},
  };
  for (const auto& f : filters) {
    std::vector<std::string> args = f.args;
    args.push_back("--csv");
    const auto csv = ParseCsv(run(args));
    std::vector<std::string> uids;
    for (std::size_t r = 1; r < csv.size(); ++r) uids.push_back(csv[r][uid_column]);
    EXPECT_EQ(uids, f.uids) << f.args[0];
  }
  // Impossible or empty times are usage errors, never an empty answer.
  for (const char* bad : {"2026-13-45", "2026-12-01T25:00", "", "2026-02-30", "12/01/2026"}) {
    const std::string out = run({"--since", bad}, 2);
    EXPECT_NE(out.find("--since takes a UTC date"), std::string::npos) << bad << ": " << out;
  }
  EXPECT_EQ(run({"--until", "2026-12-01T08:00:60"}, 2).find("--until takes"), 15u);

  // Per day, station and port: boards, yield, median seconds, failures.
  const std::string summary = run({"--summary"});
  EXPECT_EQ(summary.rfind("day (UTC)", 0), 0u) << summary;
  EXPECT_NE(summary.find("2026-12-01  bench-2  ttyUSB0  0      1      0      0.0%    17.4      "
                         "port ttyUSB1 is gone, \"pulled\" (1)"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("2026-11-30  bench-2  ttyUSB0  1      0      0      100.0%  48.3      -"),
            std::string::npos)
      << summary;
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 4);
  // The summary is no CSV: asked for both, the command says so instead of printing every row.
  EXPECT_NE(run({"--summary", "--csv"}, 2).find("--summary is a table"), std::string::npos);
  // Local time: the heading says so (the test's zone may be UTC itself).
  EXPECT_EQ(run({"--local"}).rfind("started (local)", 0), 0u);

  // A name that holds control characters (an escape sequence would recolour the terminal) is
  // shown escaped in the table and the summary; the CSV keeps the record's text as it is.
  {
    JobRecord row;
    row.uid = "r4";
    row.started = row.ended = "2026-12-03T08:00:00.000Z";
    row.station = "bench\x1b[31m-9";
    row.port = "ttyUSB0";
    row.mode = "config";
    row.outcome = kOutcomeRed;
    row.status = "no answer\x07";
    ASSERT_EQ(record.Add(row), "");
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--station", "bench\x1b[31m-9"},
        std::vector<std::string>{"--summary", "--since", "2026-12-03"}}) {
    const std::string shown = run(args);
    EXPECT_NE(shown.find("bench\\x1b[31m-9"), std::string::npos) << shown;
    EXPECT_NE(shown.find("no answer\\x07"), std::string::npos) << shown;
    EXPECT_EQ(
        std::count_if(shown.begin(), shown.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\n'; }),
        0)
        << args[0];
  }
  EXPECT_NE(run({"--csv", "--station", "bench\x1b[31m-9"}).find("bench\x1b[31m-9"),
            std::string::npos);

  // No record in a folder: said, and a failure.
  test::TempDir empty;
  ChildProcess none({QUELLMARK_CLI_BINARY, "records"}, empty.path().string(), true);
  EXPECT_NE(none.ReadAll().find("no production record"), std::string::npos);
  EXPECT_EQ(ExitCode(none.Wait()), 1);
}

}  // namespace
}  // namespace quellmark

// The simulated board: its boot loader as pure logic, its firmware through the real serial port
// and device link on a pseudo-terminal, and the program as the demo and the tests start it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "serial/DeviceLink.h"
#include "sim/PtyBoard.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;

// ---- Boot loader logic --------------------------------------------------------------------

std::vector<std::uint8_t> Packet(std::uint8_t number, std::uint8_t fill) {
  // The third byte is the ones' complement of the block number, so the two add up to 255: block 1
  // carries 254. The board can then detect a damaged number apart from damaged data.
  std::vector<std::uint8_t> p{SimBoard::kSoh, number, static_cast<std::uint8_t>(255 - number)};
  p.insert(p.end(), SimBoard::kBlockBytes, fill);
  // The checksum is the low 8 bits of the sum of the data bytes. With 128 equal bytes it is 0 for
  // an even fill and 128 for an odd one, as in 7 * 128 = 896 = 3 * 256 + 128.
  p.push_back(static_cast<std::uint8_t>(fill * SimBoard::kBlockBytes));
  return p;
}

// Drives the board object directly, with no port. Replies are compared as whole byte vectors, so
// an extra byte fails a test just as a missing one does.
class BootLoaderTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> Send(SimBoard& board, const std::vector<std::uint8_t>& bytes,
                                 std::uint32_t rate = 115200) {
    return board.Receive(bytes.data(), bytes.size(), rate);
  }
  using Bytes = std::vector<std::uint8_t>;
  const Bytes kRequest{'B', 'O', 'O', 'T'};
  const Bytes kNak{SimBoard::kNak};
  const Bytes kAck{SimBoard::kAck};
  const Bytes kCan{SimBoard::kCan};
};

TEST_F(BootLoaderTest, ReceivesAnImageAndReturnsToTheFirmware) {
  SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_request = kRequest;
  SimBoard board(options);
  EXPECT_EQ(Send(board, kRequest, 9600), Bytes{}) << "wrong rate";
  // Neither the right bytes at 9600 nor a wrong byte at the default rate gets an answer, and
  // neither may spoil the full request that follows.
  EXPECT_EQ(Send(board, {'X'}), Bytes{}) << "not the boot request";
  EXPECT_EQ(Send(board, kRequest), kNak);

  // 256 blocks: the numbers run 1..255 and then 1 again.
  for (int n = 0; n < 256; ++n) {
    // Number 0 is never sent: n = 254 gives 255 and n = 255 gives 1. The fill is n itself, which
    // lets the stored image show which block landed where.
    auto packet = Packet(static_cast<std::uint8_t>(n % 255 + 1), static_cast<std::uint8_t>(n));
    // Split across two reads, as a line may deliver it.
    const Bytes head(packet.begin(), packet.begin() + 50);
    const Bytes tail(packet.begin() + 50, packet.end());
    // A packet is 3 + 128 + 1 = 132 bytes, so after the first 50 the board must stay quiet and
    // keep them until the other 82 arrive.
    EXPECT_EQ(Send(board, head), Bytes{});
    ASSERT_EQ(Send(board, tail), kAck) << "block " << n;
  }
  // A repeated last block (its ACK lost) is acknowledged but not stored twice.
  EXPECT_EQ(Send(board, Packet(1, 255)), kAck);
  EXPECT_EQ(Send(board, {SimBoard::kEot}), kAck);
  EXPECT_EQ(board.mode(), sim::SimMode::kFirmware);
  // Had the repeated block been stored too, the size would be 257 * 128 = 32896 instead of 32768.
  ASSERT_EQ(board.image().size(), 256u * 128u);
  EXPECT_EQ(board.image()[255 * 128], 255);
  EXPECT_NE(board.RecordText().find("transfers 1\nimage_bytes 32768\n"), std::string::npos);
}

TEST_F(BootLoaderTest, RejectsDamagedPacketsAndInjectsFaults) {
  SimOptions options;
  options.start_in_boot_loader = true;
  options.nak_block = 2;
  options.nak_times = 2;
  options.can_block = 4;
  SimBoard board(options);
  ASSERT_EQ(Send(board, {0x42}), kNak);
  auto bad_sum = Packet(1, 7);
  // One flipped bit turns the right sum for fill 7, 128, into 129.
  bad_sum.back() ^= 1;
  auto bad_complement = Packet(1, 7);
  bad_complement[2] = 0;
  EXPECT_EQ(Send(board, bad_sum), kNak);
  EXPECT_EQ(Send(board, bad_complement), kNak);
  // Block 1 is still awaited here. This refusal does not use up one of the two injected NAKs for
  // block 2, since both are still expected below.
  EXPECT_EQ(Send(board, Packet(2, 7)), kNak) << "out of order";
  EXPECT_EQ(Send(board, Packet(1, 7)), kAck);
  EXPECT_EQ(Send(board, Packet(2, 8)), kNak) << "fault: first NAK";
  EXPECT_EQ(Send(board, Packet(2, 8)), kNak) << "fault: second NAK";
  EXPECT_EQ(Send(board, Packet(2, 8)), kAck);
  EXPECT_EQ(Send(board, Packet(3, 9)), kAck);
  EXPECT_EQ(Send(board, Packet(4, 9)), kCan);
  EXPECT_EQ(board.mode(), sim::SimMode::kBootLoader);
  // A new boot request starts the transfer over.
  EXPECT_EQ(Send(board, {0x42}), kNak);
  EXPECT_EQ(Send(board, Packet(1, 1)), kAck);
  // Only the new block remains; the three blocks acknowledged before the cancel are gone.
  EXPECT_EQ(board.image(), Bytes(128, 1));
}

// ---- Firmware through the serial port ------------------------------------------------------

std::unique_ptr<PtyBoard> StartBoard(SimOptions options) {
  auto board = std::make_unique<PtyBoard>(std::move(options));
  // A fatal ASSERT_ macro returns without a value, so it cannot be used in a function that returns
  // the board.
  EXPECT_TRUE(board->Start());
  return board;
}

TEST(SimFirmwareTest, AnswersPingAndVersionsAtEveryRateOfTheList) {
  for (std::uint32_t rate : {2400, 4800, 9600, 14400, 19200, 56000, 38400, 57600, 115200, 128000}) {
    SimOptions options;
    options.firmware_rate = rate;
    // Both versions differ from rate to rate and stay within four decimal digits: 115200 gives
    // 5497 here and 1153 below.
    options.hw_version = static_cast<std::uint16_t>(rate % 9973);
    options.sw_version = static_cast<std::uint16_t>(rate / 100 + 1);
    auto board = StartBoard(options);
    // Declared after the board, so it is destroyed first and the port is closed while the board
    // still exists.
    DeviceLink link;
    ASSERT_TRUE(link.Open(board->port_name(), rate)) << rate;
    EXPECT_EQ(link.Ping(), 0) << rate;
    std::uint16_t hw = 0;
    std::uint16_t sw = 0;
    EXPECT_EQ(link.Query(0, hw), 0) << rate;
    EXPECT_EQ(link.Query(2, sw), 0) << rate;
    EXPECT_EQ(hw, options.hw_version) << rate;
    EXPECT_EQ(sw, options.sw_version) << rate;
  }
}

TEST(SimFirmwareTest, NoAnswerAtAnotherRate) {
  SimOptions options;
  options.firmware_rate = 56000;
  auto board = StartBoard(options);
  DeviceLink link;
  ASSERT_TRUE(link.Open(board->port_name(), 38400));
  EXPECT_EQ(link.Ping(), -1);
  // The same board must answer once the link is reopened at its own rate, so what it received at
  // 38400 must not disturb it.
  link.Close();
  ASSERT_TRUE(link.Open(board->port_name(), 56000));
  EXPECT_EQ(link.Ping(), 0);
}

TEST(SimFirmwareTest, StoresConfigurationValues) {
  auto board = StartBoard({});
  DeviceLink link;
  ASSERT_TRUE(link.Open(board->port_name(), 9600));
  EXPECT_EQ(link.SendCommand(80, 96, 0), 0);
  // Five digits do not fit the frame's four-digit field: the board ends up with the last four,
  // 2345.
  EXPECT_EQ(link.SendCommand(87, 12345, 0), 0);
  // An identifier travels as high byte and low byte: 1 * 256 + 44 = 300.
  EXPECT_EQ(link.SendCommand(89, 0x01, 0x2C), 0);
  const auto values = board->WithBoard([](SimBoard& b) { return b.values(); });
  EXPECT_EQ(values.at(80), std::make_pair(std::uint16_t{96}, std::uint16_t{0}));
  EXPECT_EQ(values.at(87), std::make_pair(std::uint16_t{2345}, std::uint16_t{0}));
  EXPECT_EQ(values.at(89), std::make_pair(std::uint16_t{1}, std::uint16_t{44}));
}

TEST(SimFirmwareTest, FaultSwitches) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*set)(SimOptions&);
    std::int32_t ping;
    std::int32_t command;
  };
  const Case cases[] = {
      {"noise before replies", [](SimOptions& o) { o.noise = true; }, 0, 0},
      {"wrong checksum", [](SimOptions& o) { o.bad_checksum = true; }, -1, -1},
      {"another command echoed", [](SimOptions& o) { o.wrong_command = true; }, -3, -2},
      {"silent", [](SimOptions& o) { o.silent = true; }, -1, -1},
      {"stops after the ping", [](SimOptions& o) { o.stop_after_command = 0; }, 0, -1},
  };
  for (const auto& c : cases) {
    SimOptions options;
    c.set(options);
    auto board = StartBoard(options);
    DeviceLink link;
    ASSERT_TRUE(link.Open(board->port_name(), 9600)) << c.name;
    // The ping must come first: the last case answers it and then falls silent for the command.
    EXPECT_EQ(link.Ping(), c.ping) << c.name;
    EXPECT_EQ(link.SendCommand(81, 14, 0), c.command) << c.name;
  }
}

// A fault that belongs to one board on the line: the boards before and after it answer soundly.
TEST(SimFirmwareTest, FaultsOfOneBoardOnTheLine) {
  SimOptions options;
  options.bad_checksum = true;
  options.faults_on_board = 2;
  auto board = StartBoard(options);
  DeviceLink link;
  ASSERT_TRUE(link.Open(board->port_name(), 9600));
  for (int board_number = 1; board_number <= 3; ++board_number) {
    EXPECT_EQ(link.Ping(), board_number == 2 ? -1 : 0) << "board " << board_number;
    // Moves on to the next board while the link stays open, so the three pings meet boards 1, 2
    // and 3, counted from 1 as in `faults_on_board`.
    board->WithBoard([](SimBoard& b) { b.NewBoard(); });
  }
}

// ---- The program ---------------------------------------------------------------------------

TEST(SimProgramTest, PrintsItsPortAndWritesTheRecordOnExit) {
  test::TempDir dir;
  const auto record = (dir / "record.txt").string();
  test::ChildProcess sim(
      {QUELLMARK_SIM_BINARY, "--rate", "19200", "--hw", "5", "--sw", "9", "--record", record});
  ASSERT_TRUE(sim.started());
  const std::string port = sim.ReadLine();
  // `rfind` with position 0 tests for a prefix only.
  EXPECT_EQ(port.rfind("pts/", 0), 0u) << port;

  {
    DeviceLink link;
    ASSERT_TRUE(link.Open(port, 19200));
    std::uint16_t sw = 0;
    EXPECT_EQ(link.Query(2, sw), 0);
    EXPECT_EQ(sw, 9);
    EXPECT_EQ(link.SendCommand(87, 1500, 0), 0);
  }
  sim.Signal(SIGTERM);
  const int status = sim.Wait();
  // A normal exit with status 0 shows that the program handled SIGTERM; a process killed by the
  // signal would fail WIFEXITED. Waiting first also means the record is read only after the
  // program has ended.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  // The version query appears as a frame but leaves no value line; only command 87 does.
  EXPECT_EQ(text.str(),
            "mode firmware\n"
            "frame *ZKT,84,0002,0001,C2#\n"
            "frame *ZKT,87,1500,0000,C8#\n"
            "value 87 1500 0\n"
            "transfers 0\n"
            "image_bytes 0\n");
}

}  // namespace
}  // namespace quellmark

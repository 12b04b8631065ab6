// The bench window's toolkit-free core, as the window's thread drives it, while hands-free slots
// start their jobs from their own watches: built without a toolkit, so that the test command runs
// it under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jobs/bench/Bench.h"
#include "jobs/production/Folder.h"
#include "record/ProductionRecord.h"
#include "record/Sha256.h"
#include "settings/AccessCodes.h"
#include "settings/DeviceSettings.h"
#include "sim/PtyBoard.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/TempDir.h"
#include "ui/core/BenchCore.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 115200;
constexpr int kFirstId = 700;

// Works in `dir` while it lives, as the window does in its folder.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InFolder() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

// A board on a pty of its own: hands-free ones are put in 1.5 s after the start and again 1.5 s
// after each job's board is taken out, three boards in all; a keyed one has a new board after
// each job.
std::string AddBoard(std::vector<std::unique_ptr<PtyBoard>>& boards, bool hands_free) {
  SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = kRate;
  options.firmware_rate = kRate;
  options.boot_request = {'B', 'R', 'Q'};
  if (hands_free) {
    options.stay_ms = 0;
    options.out_min_ms = 1500;
    options.out_max_ms = 1500;
    options.swap_seed = 11 + static_cast<unsigned>(boards.size());
    options.last_board = 3;  // the first is the one put in by hand
  } else {
    options.new_board_after_ping = true;
  }
  boards.push_back(std::make_unique<PtyBoard>(options));
  EXPECT_TRUE(boards.back()->Start());
  return boards.back()->port_name();
}

// The boot loader's file and an image; the image's hash.
std::string WriteFirmware(const std::filesystem::path& dir) {
  test::WriteFile(dir / "Zkeb.dll", "BRQ");
  std::string image(400, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
  test::WriteFile(dir / "ZK900.zkhw", image);
  return Sha256::Hex(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
}

std::set<int> IdsOf(PtyBoard& board) {
  const auto ids = test::IdentifiersIn(board.WithBoard([](SimBoard& b) { return b.frames(); }));
  return {ids.begin(), ids.end()};
}

// Two hands-free slots whose boards come and go by themselves, and a keyed slot, while the
// operator presses Go every 20 ms with a form that changes each time: every board put in gets an
// identifier of its own, nothing is sent twice, every identifier a board holds has its green row,
// and the settings file holds the next identifier and the versions the boards answered.
TEST(BenchCoreTest, HandsFreeSlotsRunWhileTheOperatorPressesGoAndChangesTheForm) {
  test::TempDir dir;
  std::vector<std::unique_ptr<PtyBoard>> boards;
  const auto add = [&](bool hands_free) { return AddBoard(boards, hands_free); };
  const std::string first = add(true);
  const std::string second = add(true);
  const std::string keyed = add(false);
  // The hands-free sockets are empty at the start; the first boards go in 1.5 s later.
  for (std::size_t i = 0; i < 2; ++i) boards[i]->WithBoard([](SimBoard& b) { b.TakeOut(); });
  std::thread put_in([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (std::size_t i = 0; i < 2; ++i) boards[i]->WithBoard([](SimBoard& b) { b.PutIn(); });
  });
  std::ofstream(dir / "qmComConfig")
      << "[Quellmark]\nbaudrate=9600\nDeviceId=" << kFirstId << "\nfun_89=" << kDeviceIdAccessCode
      << "\n[Bench]\nports=" << first << "," << second << "," << keyed << "\n";
  WriteFirmware(dir.path());

  int presses = 0;
  {
    InFolder in(dir.path());
    ui::BenchCore core;
    for (const auto& problem : core.Open()) ADD_FAILURE() << problem;
    ASSERT_EQ(core.SetHandsFree(0, true, core.Form(), false), "");
    ASSERT_EQ(core.SetHandsFree(1, true, core.Form(), false), "");
    const auto deadline = Steady::now() + std::chrono::seconds(120);
    // Two boards programmed on each hands-free slot, one at least on the keyed one.
    const auto done = [&] {
      for (std::size_t i = 0; i < boards.size(); ++i) {
        if (IdsOf(*boards[i]).size() < (i < 2 ? 2u : 1u)) return false;
      }
      return !core.AnyRunning();
    };
    while (!done() && Steady::now() < deadline) {
      FormFields form = core.Form();
      form.tank_height = std::to_string(1000 + presses % 7);
      core.StartRound(form, false);
      ++presses;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      core.Poll();
    }
    put_in.join();
    ASSERT_TRUE(done()) << "the hands-free boards were not all programmed";
    EXPECT_TRUE(core.Stop(kJoinTimeoutMs));
  }
  ASSERT_GT(presses, 10);

  // What the boards received against the record.
  std::vector<int> sent;
  for (auto& board : boards) {
    for (int id : test::IdentifiersIn(board->WithBoard([](SimBoard& b) { return b.frames(); }))) {
      sent.push_back(id);
    }
  }
  const std::set<int> distinct(sent.begin(), sent.end());
  EXPECT_EQ(distinct.size(), sent.size()) << "an identifier went out twice";
  RecordTable rows;
  ASSERT_EQ(ProductionRecord(dir / kRecordFileName).Read({}, rows), "");
  std::set<int> green;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    if (rows.Get(r, "outcome") == "green") green.insert(std::stoi(*rows.Get(r, "device_id")));
  }
  EXPECT_EQ(green, distinct) << "every identifier a board holds has its green row, and only those";
  EXPECT_GE(green.size(), 5u) << "two boards on each hands-free slot and the keyed slot's";
  const DeviceValues settings = DeviceSettings(dir / "qmComConfig", false).values();
  EXPECT_EQ(settings.DeviceId, *green.rbegin() + 1)
      << "the settings file holds the next identifier";
  EXPECT_NE(settings.hw_version, 0) << "and the versions the boards answered";
}

// The bench's order and operator switch between two orders every 20 ms, and the form changes,
// while two hands-free slots start their jobs from their watches: each job works on one order
// and its operator as they were asked together (never the order of one request and the operator
// of another), each order counts exactly its green boards, and no identifier goes out twice.
TEST(BenchCoreTest, HandsFreeSlotsRunWhileTheOrderAndItsOperatorSwitch) {
  test::TempDir dir;
  std::vector<std::unique_ptr<PtyBoard>> boards;
  const std::string first = AddBoard(boards, true);
  const std::string second = AddBoard(boards, true);
  for (auto& board : boards) board->WithBoard([](SimBoard& b) { b.TakeOut(); });
  std::ofstream(dir / "qmComConfig") << "[Quellmark]\nbaudrate=9600\nDeviceId=" << kFirstId
                                     << "\nfun_89=" << kDeviceIdAccessCode << "\n";
  const std::string image_hash = WriteFirmware(dir.path());
  // Who works on which order: a job of one with the other's operator was given a torn request.
  const std::map<std::string, std::string> operator_of = {{"WO-A", "Ana"}, {"WO-B", "Ben"}};
  for (const auto& [name, who] : operator_of) {
    OrderRow order;
    order.name = name;
    order.quantity = 50;
    order.image_name = "ZK900.zkhw";
    order.image_sha256 = image_hash;
    bool existed = false;
    ASSERT_EQ(ProductionRecord(dir / kRecordFileName).AddOrder(order, existed), "");
  }

  int switches = 0;
  {
    InFolder in(dir.path());
    Folder folder(FolderUse::kJobs, dir / "qmComConfig");
    folder.PrepareJobs();
    Bench bench(folder, {first, second}, false, nullptr);
    ASSERT_EQ(bench.Ask("WO-A", "Ana").text, "");
    for (std::size_t i = 0; i < 2; ++i) bench.SetHandsFree(i, true);
    std::thread put_in([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      for (auto& board : boards) board->WithBoard([](SimBoard& b) { b.PutIn(); });
    });
    const auto deadline = Steady::now() + std::chrono::seconds(120);
    const auto done = [&] {
      return IdsOf(*boards[0]).size() >= 2 && IdsOf(*boards[1]).size() >= 2 && !bench.AnyRunning();
    };
    while (!done() && Steady::now() < deadline) {
      const auto& [name, who] = *std::next(operator_of.begin(), switches % 2);
      ASSERT_EQ(bench.Ask(name, who).text, "");
      FormFields form = FormFromSettings(folder.settings());
      form.tank_height = std::to_string(1000 + switches % 7);
      ASSERT_EQ(bench.TakeForm(form, false), "");
      ++switches;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    put_in.join();
    ASSERT_TRUE(done()) << "the hands-free boards were not all programmed";
    EXPECT_TRUE(bench.Stop(kJoinTimeoutMs));
  }
  ASSERT_GT(switches, 10);

  std::set<int> sent;
  std::size_t sent_count = 0;
  for (auto& board : boards) {
    for (int id : test::IdentifiersIn(board->WithBoard([](SimBoard& b) { return b.frames(); }))) {
      sent.insert(id);
      ++sent_count;
    }
  }
  EXPECT_EQ(sent.size(), sent_count) << "an identifier went out twice";
  RecordTable rows;
  const ProductionRecord record(dir / kRecordFileName);
  ASSERT_EQ(record.Read({}, rows), "");
  std::set<int> green;
  std::map<std::string, std::int64_t> green_of;
  for (std::size_t r = 0; r < rows.rows.size(); ++r) {
    if (rows.Get(r, "outcome") != "green") continue;
    green.insert(std::stoi(*rows.Get(r, "device_id")));
    const std::string order = rows.Get(r, "work_order").value_or("");
    ASSERT_EQ(operator_of.count(order), 1u) << "a green row of no order: " << order;
    EXPECT_EQ(rows.Get(r, "operator_name"), operator_of.at(order)) << "a torn request";
    ++green_of[order];
  }
  EXPECT_EQ(green, sent) << "every identifier a board holds has its green row, and only those";
  std::vector<OrderRow> orders;
  ASSERT_EQ(record.ReadOrders(orders), "");
  ASSERT_EQ(orders.size(), 2u);
  for (const auto& order : orders) {
    EXPECT_EQ(order.green, green_of[order.name]) << order.name << " counts its green boards";
    EXPECT_EQ(order.taken, 0) << order.name << ": no place is left held";
  }
  EXPECT_EQ(DeviceSettings(dir / "qmComConfig", false).values().DeviceId, *green.rbegin() + 1)
      << "the settings file holds the next identifier";
}

// A hands-free slot's tile says what became of the board in the socket, beside the word to take
// it out: its DeviceId in green; "not touched" and why when its order had no place left, for a
// board put in by a swap too quick to see the socket empty too; never the board's before it,
// whose identifier and seconds are gone from the tile.
TEST(BenchCoreTest, AHandsFreeTileSaysWhatBecameOfTheBoardInItsSocket) {
  test::TempDir dir;
  std::vector<std::unique_ptr<PtyBoard>> boards;
  SimOptions options;
  options.start_in_boot_loader = true;
  options.boot_rate = kRate;
  options.firmware_rate = kRate;
  options.boot_request = {'B', 'R', 'Q'};
  boards.push_back(std::make_unique<PtyBoard>(options));
  ASSERT_TRUE(boards[0]->Start());
  PtyBoard& board = *boards[0];
  board.WithBoard([](SimBoard& b) { b.TakeOut(); });
  std::ofstream(dir / "qmComConfig")
      << "[Quellmark]\nbaudrate=9600\nDeviceId=" << kFirstId << "\nfun_89=" << kDeviceIdAccessCode
      << "\n[Bench]\nports=" << board.port_name() << "\norder=WO-1\n";
  const std::string image_hash = WriteFirmware(dir.path());
  OrderRow order;
  order.name = "WO-1";
  order.quantity = 1;
  order.image_name = "ZK900.zkhw";
  order.image_sha256 = image_hash;
  bool existed = false;
  ASSERT_EQ(ProductionRecord(dir / kRecordFileName).AddOrder(order, existed), "");

  InFolder in(dir.path());
  ui::BenchCore core;
  for (const auto& problem : core.Open()) ADD_FAILURE() << problem;
  core.AskOperator([](const std::string&) { return std::optional<std::string>("Ana"); },
                   [](const std::string& said) { ADD_FAILURE() << said; });
  ASSERT_EQ(core.SetHandsFree(0, true, core.Form(), false), "");
  board.WithBoard([](SimBoard& b) { b.PutIn(); });
  const ui::SlotView& tile = core.slot(0);
  const auto wait_for = [&](const std::function<bool()>& shown) {
    const auto deadline = Steady::now() + std::chrono::seconds(60);
    while (!shown() && Steady::now() < deadline) {
      core.Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return shown();
  };
  const auto told_to_take_out = [&] { return tile.detail.rfind("take the board out", 0) == 0; };
  ASSERT_TRUE(wait_for(told_to_take_out)) << tile.tile << " / " << tile.detail;
  EXPECT_EQ(tile.state, ui::TileState::kGreen);
  EXPECT_EQ(tile.tile, std::to_string(kFirstId));
  EXPECT_EQ(tile.id, "DeviceId " + std::to_string(kFirstId));

  // A swap too quick for the watch to see the socket empty: the new board, in its boot loader,
  // answers no ping where the one programmed answered in its firmware. It is taken for a new board
  // and started; the order is complete, so it is not touched, and the tile says so. Never green
  // over it.
  board.WithBoard([](SimBoard& b) {
    b.TakeOut();
    b.PutIn();
  });
  ASSERT_TRUE(wait_for([&] {
    return tile.state == ui::TileState::kUntouched && told_to_take_out();
  })) << tile.tile
      << " / " << tile.detail;
  EXPECT_EQ(tile.tile, "not touched");
  EXPECT_NE(tile.detail.find("WO-1 is complete"), std::string::npos) << tile.detail;
  EXPECT_EQ(tile.id, "") << "the board before it had the identifier";
  EXPECT_EQ(tile.seconds, "");
  EXPECT_EQ(IdsOf(board), std::set<int>{kFirstId});
  EXPECT_TRUE(core.Stop(kJoinTimeoutMs));
}

}  // namespace
}  // namespace quellmark

// The bench window's toolkit-free core, as the window's thread drives it, while hands-free slots
// start their jobs from their own watches: built without a toolkit, so that the test command runs
// it under ThreadSanitizer too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "record/ProductionRecord.h"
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

// Two hands-free slots whose boards come and go by themselves, and a keyed slot, while the
// operator presses Go every 20 ms with a form that changes each time: every board put in gets an
// identifier of its own, nothing is sent twice, every identifier a board holds has its green row,
// and the settings file holds the next identifier and the versions the boards answered.
TEST(BenchCoreTest, HandsFreeSlotsRunWhileTheOperatorPressesGoAndChangesTheForm) {
  test::TempDir dir;
  std::vector<std::unique_ptr<PtyBoard>> boards;
  const auto add = [&](bool hands_free) {
    SimOptions options;
    options.start_in_boot_loader = true;
    options.boot_rate = kRate;
    options.firmware_rate = kRate;
    options.boot_request = {'B', 'R', 'Q'};
    if (hands_free) {
      // Put in 1.5 s after the start, and again 1.5 s after each job's board is taken out.
      options.stay_ms = 0;
      options.out_min_ms = 1500;
      options.out_max_ms = 1500;
      options.swap_seed = 11 + static_cast<unsigned>(boards.size());
      options.last_board = 3;  // the first is the one put in by hand below
    } else {
      options.new_board_after_ping = true;
    }
    boards.push_back(std::make_unique<PtyBoard>(options));
    EXPECT_TRUE(boards.back()->Start());
    return boards.back()->port_name();
  };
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
  test::WriteFile(dir / "Zkeb.dll", "BRQ");
  std::string image(400, '\0');
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 1);
  test::WriteFile(dir / "ZK900.zkhw", image);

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
        const std::size_t ids = test::IdentifiersIn(boards[i]->WithBoard([](SimBoard& b) {
                                  return b.frames();
                                })).size();
        if (ids < (i < 2 ? 2u : 1u)) return false;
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

}  // namespace
}  // namespace quellmark

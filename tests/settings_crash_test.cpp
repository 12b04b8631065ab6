// A saving process killed at any moment leaves a settings file that loads: the old one or the new
// one, never a truncated mixture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "settings/DeviceSettings.h"
#include "settings/ProfileFile.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

TEST(SettingsCrashTest, KilledWhileSavingLeavesALoadableFile) {
  test::TempDir dir;
  const auto file = dir / "qmComConfig";
  // A large foreign section makes every save long enough to be caught in the middle.
  {
    std::ofstream out(file, std::ios::binary);
    out << "[Notes]\n";
    for (int i = 0; i < 4000; ++i) out << "line" << i << "=" << std::string(40, 'x') << "\n";
  }
  {
    // The saver keeps tank_height = 7 * DeviceId in every save; so does the first file.
    DeviceSettings create(file);
    create.Change([&](auto& v) { v.DeviceId = 0; });
    create.Change([&](auto& v) { v.tank_height = 0; });
    create.Save();
  }

  std::mt19937 rng(12345);
  int rounds_with_saves = 0;
  int late_rounds = 0;
  for (int round = 0; round < 60; ++round) {
    test::ChildProcess saver({QUELLMARK_SETTINGS_SAVER, dir.path().string(), "continue"});
    ASSERT_TRUE(saver.started());
    // The saver says each DeviceId once it is saved. The time between two of them is how long a
    // save takes on this machine now, however loaded it is. A round lets 0 to 3 further saves be
    // done (said), then kills the saver at a moment drawn across the save after them: kills land
    // early and late in a series, whatever the machine's load makes of the saves' times.
    ASSERT_EQ(saver.ReadLine(), "r") << "the saver did not start";
    ASSERT_EQ(saver.ReadLine().rfind("saved ", 0), 0u);
    const auto before = std::chrono::steady_clock::now();
    const std::string second = saver.ReadLine();
    const auto one_save = std::chrono::steady_clock::now() - before;
    ASSERT_EQ(second.rfind("saved ", 0), 0u) << second;
    const unsigned first_seen = static_cast<unsigned>(std::stoul(second.substr(6)));
    unsigned seen = first_seen;
    const int further = round % 4;
    late_rounds += further > 0 ? 1 : 0;
    for (int save = 0; save < further; ++save) {
      const std::string line = saver.ReadLine();
      ASSERT_EQ(line.rfind("saved ", 0), 0u) << line;
      seen = static_cast<unsigned>(std::stoul(line.substr(6)));
    }
    const auto window = std::chrono::duration_cast<std::chrono::microseconds>(one_save).count();
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (window + 1)));
    saver.Signal(SIGKILL);
    const int status = saver.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended on its own (status " << status << ")";

    // Every key is there, with values written together by one save.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const auto doc = ProfileDocument::Parse(text.str());
    for (const char* key : {"baudrate", "proto", "sound_wave_speed", "sound_wave_speed_55",
                            "addressOfProto16", "hw_version", "soft_version", "tank_height",
                            "filter", "DeviceId", "fun_89", "fun_log", "hwpath"}) {
      ASSERT_TRUE(doc.Get("Quellmark", key).has_value()) << "round " << round << ": " << key;
    }
    ASSERT_TRUE(doc.Get("Notes", "line3999").has_value()) << "round " << round;
    DeviceSettings loaded(file);
    EXPECT_EQ(loaded.values().tank_height, static_cast<std::uint16_t>(loaded.values().DeviceId * 7))
        << "round " << round;
    EXPECT_EQ(loaded.values().hwpath, "ZK900.zkhw");
    // A save said to be done is in the file.
    EXPECT_GE(loaded.values().DeviceId, seen) << "round " << round;
    if (loaded.values().DeviceId > first_seen) ++rounds_with_saves;
  }
  // Kills landed after further saves too, not only in the first moments of a series, and each of
  // those saves is in the file.
  EXPECT_GE(rounds_with_saves, late_rounds);
}

}  // namespace
}  // namespace quellmark

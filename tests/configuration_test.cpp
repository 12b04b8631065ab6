// The configuration procedure against the simulated board on a pseudo-terminal. Pauses take no
// time (the stop request runs on a fake clock); the link's reply deadlines are real time in which
// the board has nothing left to read or answer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "jobs/engine/Configuration.h"
#include "jobs/engine/FormPanel.h"
#include "settings/AccessCodes.h"
#include "sim/PtyBoard.h"
#include "support/BoardPacedClock.h"
#include "support/FakePort.h"
#include "support/Files.h"
#include "support/Frames.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;

using test::Frame;

class ConfigurationTest : public ::testing::Test {
 protected:
  // Starts a board and runs one configuration against it.
  std::int32_t Configure(SimOptions options) {
    link_clock_.Watch(nullptr);
    board_ = std::make_unique<PtyBoard>(options);
    EXPECT_TRUE(board_->Start());
    link_clock_.Watch(board_.get());
    panel_ = std::make_unique<FormPanel>(
        settings_, board_->port_name(), true,
        [this](const std::string& text, std::uint32_t) { shown_.push_back(text); });
    panel_->alert_sink = [this](const std::string& text) { alerts_.push_back(text); };
    form_ready_(panel_->form);
    // Watches the board from another thread while the procedure runs.
    std::jthread watcher;
    if (on_frame_) {
      watcher = std::jthread([board = board_.get(), on_frame = on_frame_](std::stop_token done) {
        const std::string prefix = "*ZKT," + std::to_string(on_frame.command);
        while (!done.stop_requested()) {
          for (const auto& frame : board->WithBoard([](SimBoard& b) { return b.frames(); })) {
            if (frame.rfind(prefix, 0) == 0) return on_frame.action();
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    }
    JobContext job(settings_, link_, *panel_, log_, stop_);
    const auto result = RunConfiguration(job);
    reason_ = job.reason;
    return result;
  }

  std::vector<std::string> Frames() {
    return board_->WithBoard([](SimBoard& b) { return b.frames(); });
  }

  std::vector<std::string> LogLines() { return test::LogLines(dir_ / "log"); }

  // In the next Configure calls: runs `action` once the board has received a frame of `command`
  // (from another thread, while the procedure goes on).
  void OnFrame(int command, std::function<void()> action) { on_frame_ = {command, action}; }

  // Device-identifier programming on, with this process holding the folder's counter.
  void ProgramIdentifiers(std::uint16_t next_id) {
    settings_.Change([&](auto& v) { v.fun_89 = kDeviceIdAccessCode; });
    settings_.Change([&](auto& v) { v.DeviceId = next_id; });
    ASSERT_EQ(settings_.Save(), 0);
    std::string error;
    ASSERT_TRUE(settings_.LockCounter(error)) << error;
    form_ready_ = [next_id](FormFields& form) { form.DeviceId = std::to_string(next_id); };
  }

  std::uint16_t SavedDeviceId() { return DeviceSettings(dir_ / "qmComConfig").values().DeviceId; }

  test::TempDir dir_;
  DeviceSettings settings_{dir_ / "qmComConfig"};
  EventLog log_{dir_ / "log"};
  test::FakeClock clock_;
  StopRequest stop_{clock_};
  // The reply deadlines run while the board has nothing in hand, however late its thread runs.
  test::BoardPacedClock link_clock_;
  DeviceLink link_{link_clock_.Opener(), link_clock_};
  std::unique_ptr<PtyBoard> board_;
  std::unique_ptr<FormPanel> panel_;
  std::function<void(FormFields&)> form_ready_ = [](FormFields&) {};
  std::vector<std::string> shown_;
  std::vector<std::string> alerts_;
  std::string reason_;
  struct FrameHook {
    int command = -1;
    std::function<void()> action;
    explicit operator bool() const { return static_cast<bool>(action); }
  };
  FrameHook on_frame_;
};

// Versions the settings file cannot take (its place taken by a folder, as a full or broken disk
// would refuse them) do not stop the configuration, and the log says why the form keeps the
// ones before.
TEST_F(ConfigurationTest, VersionsTheSettingsFileCannotTakeAreSaidInTheLog) {
  log_.enabled = 1;
  std::filesystem::remove(dir_ / "qmComConfig");
  std::filesystem::create_directory(dir_ / "qmComConfig");
  SimOptions options;
  options.firmware_rate = 115200;
  options.hw_version = 7;
  options.sw_version = 23;
  Configure(options);
  const auto lines = LogLines();
  const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.rfind("versions 7.23 not kept: qmComConfig cannot be saved: ", 0) == 0;
  });
  EXPECT_NE(said, lines.end()) << ::testing::PrintToString(lines);
  EXPECT_GT(Frames().size(), 2u) << "the configuration went on after the versions";
}

TEST_F(ConfigurationTest, BoardAnsweringOnlyAt115200IsConfigured) {
  log_.enabled = 1;
  SimOptions options;
  options.firmware_rate = 115200;
  options.hw_version = 7;
  options.sw_version = 23;
  const std::uint32_t before = clock_.now;
  EXPECT_EQ(Configure(options), 0);

  EXPECT_EQ(shown_, (std::vector<std::string>{"start config setting.", "start config setting.."}));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"config->baudrate:128000 try", "config->baudrate:115200 try",
                                      "config->baudrate:115200 ok"}));
  EXPECT_EQ(Frames(), (std::vector<std::string>{
                          Frame(84, 0, 1), Frame(84, 2, 1), Frame(80, 96, 0), Frame(81, 14, 0),
                          Frame(83, 1345, 0), Frame(85, 9, 0), Frame(86, 1345, 0),
                          Frame(87, 1000, 0), Frame(88, 300, 0), Frame(0, 0, 0)}));
  EXPECT_EQ(clock_.now - before, 100u + 2000u) << "one failed rate, then the final pause";

  // Versions read, identifier advanced, both saved and shown; the link closed.
  EXPECT_EQ(settings_.values().hw_version, 7);
  EXPECT_EQ(settings_.values().soft_version, 23);
  EXPECT_EQ(settings_.values().DeviceId, 2);
  DeviceSettings saved(dir_ / "qmComConfig");
  EXPECT_EQ(saved.values().DeviceId, 2);
  EXPECT_EQ(saved.values().soft_version, 23);
  EXPECT_EQ(panel_->form.version, "7.23");
  EXPECT_EQ(panel_->form.DeviceId, "2");
  EXPECT_FALSE(link_.is_open);
}

TEST_F(ConfigurationTest, CommandParametersComeFromTheForm) {
  struct Case {
    const char* baudrate;
    const char* device_id;
    bool id_enabled;
    std::string frame80;
    std::string frame89;  // empty: not sent
    int next_id;
  };
  const Case cases[] = {
      {"115200", "1234", true, Frame(80, 1152, 0), Frame(89, 4, 210), 1235},
      {"9600", "65535", true, Frame(80, 96, 0), Frame(89, 255, 255), 0},
      {"2400", "77", false, Frame(80, 24, 0), "", 78},
  };
  std::string error;
  ASSERT_TRUE(settings_.LockCounter(error)) << error;
  for (const auto& c : cases) {
    settings_.Change([&](auto& v) { v.fun_89 = c.id_enabled ? kDeviceIdAccessCode : 1; });
    form_ready_ = [&](FormFields& form) {
      form.baudrate = c.baudrate;
      form.DeviceId = c.device_id;
      form.filter = "60";
    };
    SimOptions options;
    options.firmware_rate = 128000;
    EXPECT_EQ(Configure(options), 0) << c.device_id;
    const auto frames = Frames();
    ASSERT_EQ(frames.size(), c.frame89.empty() ? 10u : 11u) << c.device_id;
    EXPECT_EQ(frames[2], c.frame80);
    EXPECT_EQ(frames[8], Frame(88, 60, 0));
    if (!c.frame89.empty()) {
      EXPECT_EQ(frames[9], c.frame89);
    }
    EXPECT_EQ(settings_.values().DeviceId, c.next_id);
    EXPECT_EQ(DeviceSettings(dir_ / "qmComConfig").values().DeviceId, c.next_id);
  }
}

// Once command 89 has gone out, the board may hold its identifier: the counter moves past it,
// whether the echo never comes or a stop (Exit, Ctrl-C) arrives while it is awaited.
TEST_F(ConfigurationTest, IdentifierThatWentOutIsNeverHandedOutAgain) {
  ProgramIdentifiers(1234);
  SimOptions options;
  options.firmware_rate = 128000;
  options.stop_after_command = 88;  // never echoes 89
  EXPECT_EQ(Configure(options), -14);
  EXPECT_EQ(Frames().back(), Frame(89, 4, 210));
  EXPECT_EQ(SavedDeviceId(), 1235);
  EXPECT_EQ(panel_->form.DeviceId, "1235") << "a second attempt takes the next identifier";

  // A stop while the board takes its time over the echo.
  options = SimOptions();
  options.firmware_rate = 128000;
  options.slow_command = 89;
  options.slow_ms = 1500;
  link_.Close();
  form_ready_ = [](FormFields& form) { form.DeviceId = "1235"; };
  OnFrame(89, [this] { stop_.Request(); });
  EXPECT_EQ(Configure(options), kStopped);
  EXPECT_EQ(Frames().back(), Frame(89, 4, 211));
  EXPECT_EQ(SavedDeviceId(), 1236);
}

// An identifier goes to a board only when this process holds the folder's counter and can save
// it; otherwise the board is not touched at all. A counter that cannot be saved after the board
// took its identifier is an error the operator is told about.
TEST_F(ConfigurationTest, IdentifierOnlyWithACounterThatCanBeSaved) {
  SimOptions options;
  options.firmware_rate = 128000;

  // Another process holds the counter.
  settings_.Change([&](auto& v) { v.fun_89 = kDeviceIdAccessCode; });
  auto elsewhere = std::make_unique<DeviceSettings>(dir_ / "qmComConfig");
  std::string error;
  ASSERT_TRUE(elsewhere->LockCounter(error));
  EXPECT_FALSE(settings_.LockCounter(error));
  EXPECT_EQ(Configure(options), kAbandoned);
  EXPECT_EQ(reason_, "DeviceId counter in use by another Quellmark (process " +
                         std::to_string(::getpid()) + ")");
  EXPECT_TRUE(Frames().empty());

  // A settings file that cannot be saved.
  elsewhere.reset();
  ProgramIdentifiers(500);
  std::filesystem::permissions(dir_ / "qmComConfig", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(Configure(options), kAbandoned);
  EXPECT_NE(reason_.find("qmComConfig cannot be saved"), std::string::npos) << reason_;
  EXPECT_TRUE(Frames().empty());

  // The file turns read-only while the board takes its identifier.
  std::filesystem::permissions(dir_ / "qmComConfig", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  OnFrame(89, [this] {
    std::filesystem::permissions(dir_ / "qmComConfig", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
  });
  options.slow_command = 89;
  options.slow_ms = 100;
  EXPECT_EQ(Configure(options), kAbandoned);
  EXPECT_EQ(Frames().back(), Frame(0, 0, 0)) << "configured to the end";
  EXPECT_NE(reason_.find("DeviceId 500 went to a board, but the next one (501) was not saved"),
            std::string::npos)
      << reason_;
  EXPECT_EQ(alerts_, std::vector<std::string>{reason_});
  EXPECT_FALSE(link_.is_open);

  // Without identifier programming a refused save does not fail the board, as ever.
  OnFrame(-1, nullptr);
  settings_.Change([&](auto& v) { v.fun_89 = 1; });
  alerts_.clear();
  options.slow_command = -1;
  EXPECT_EQ(Configure(options), 0);
  EXPECT_TRUE(alerts_.empty());
}

// A form value that the board would receive as another number stops the procedure before the
// board is touched.
TEST_F(ConfigurationTest, FormValueThatDoesNotFitTouchesNoBoard) {
  form_ready_ = [](FormFields& form) { form.tank_height = "12345"; };
  SimOptions options;
  options.firmware_rate = 128000;
  EXPECT_EQ(Configure(options), kAbandoned);
  EXPECT_EQ(reason_, "油箱高度/tank height(mm) 12345 is out of range (0-9999)");
  EXPECT_TRUE(Frames().empty());
  EXPECT_TRUE(shown_.empty());
}

TEST_F(ConfigurationTest, BoardFallingSilentAfterCommand81) {
  settings_.Change([&](auto& v) { v.DeviceId = 500; });
  SimOptions options;
  options.firmware_rate = 128000;
  options.stop_after_command = 81;
  EXPECT_EQ(Configure(options), -6);
  EXPECT_TRUE(link_.is_open) << "left open at the rate found";
  EXPECT_FALSE(link_.Open(board_->port_name(), 9600));
  EXPECT_EQ(settings_.values().DeviceId, 500);
  EXPECT_EQ(DeviceSettings(dir_ / "qmComConfig").values().DeviceId, 500);
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[4], Frame(83, 1345, 0));
  EXPECT_EQ(frames[6], Frame(83, 1345, 0)) << "three tries";
}

TEST_F(ConfigurationTest, ABoardThatRunsLateIsWaitedForAndAskedOnce) {
  // The board's thread held up for longer than a reply deadline once it has a frame in hand, as
  // a loaded machine may hold it: the tool waits for its answer and sends no frame twice.
  SimOptions options;
  options.firmware_rate = 115200;
  OnFrame(84, [this] {
    board_->WithBoard(
        [](SimBoard&) { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
  });
  EXPECT_EQ(Configure(options), 0);
  EXPECT_EQ(Frames(), (std::vector<std::string>{
                          Frame(84, 0, 1), Frame(84, 2, 1), Frame(80, 96, 0), Frame(81, 14, 0),
                          Frame(83, 1345, 0), Frame(85, 9, 0), Frame(86, 1345, 0),
                          Frame(87, 1000, 0), Frame(88, 300, 0), Frame(0, 0, 0)}));
}

TEST_F(ConfigurationTest, UnansweredFinalPingStillSucceeds) {
  SimOptions options;
  options.firmware_rate = 128000;
  options.stop_after_command = 88;
  EXPECT_EQ(Configure(options), 0);
  EXPECT_EQ(Frames().back(), Frame(0, 0, 0));
  EXPECT_EQ(settings_.values().DeviceId, 2);
}

TEST(ConfigurationNoBoardTest, UnopenablePortAndEmptyList) {
  test::TempDir dir;
  DeviceSettings settings(dir / "qmComConfig");
  EventLog log(dir / "log");
  log.enabled = 1;
  test::FakeClock clock;
  StopRequest stop(clock);
  int opens = 0;
  DeviceLink link(
      [&](const std::string&, std::uint32_t) -> std::unique_ptr<SerialPort> {
        ++opens;
        return nullptr;
      },
      clock);
  std::vector<std::string> shown;
  // A port that is there (a character device one may open) but refuses every rate.
  FormPanel panel(settings, "null", true,
                  [&](const std::string& text, std::uint32_t) { shown.push_back(text); });
  JobContext job(settings, link, panel, log, stop);

  const std::uint32_t before = clock.now;
  EXPECT_EQ(RunConfiguration(job), -2);
  EXPECT_EQ(opens, 10);
  EXPECT_EQ(clock.now - before, 10 * 100u);
  EXPECT_EQ(shown.back(), "start config setting..........");
  EXPECT_FALSE(link.is_open);

  // A port that is not there at all ends the procedure at the first refused open.
  FormPanel gone_panel(settings, "ttyGONE", true, [](const std::string&, std::uint32_t) {});
  JobContext gone(settings, link, gone_panel, log, stop);
  EXPECT_EQ(RunConfiguration(gone), kAbandoned);
  EXPECT_EQ(opens, 11);
  EXPECT_EQ(gone.reason, "cannot open /dev/ttyGONE (absent)");

  std::filesystem::remove(dir / "log");
  shown.clear();
  settings.Change([](auto& v) { v.baudrate_list.clear(); });
  EXPECT_EQ(RunConfiguration(job), -2);
  EXPECT_EQ(opens, 11);
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "log"));
}

TEST(ConfigurationNoBoardTest, StopGivesWayWithoutTouchingAnything) {
  test::TempDir dir;
  DeviceSettings settings(dir / "qmComConfig");
  EventLog log(dir / "log");
  test::FakeClock clock;
  StopRequest stop(clock);
  DeviceLink link([](const std::string&, std::uint32_t) { return nullptr; }, clock);
  int shows = 0;
  FormPanel panel(settings, "null", true, [&](const std::string&, std::uint32_t) {
    if (++shows == 3) stop.Request();
  });
  JobContext job(settings, link, panel, log, stop);
  EXPECT_EQ(RunConfiguration(job), kStopped);
  EXPECT_EQ(shows, 3);
}

}  // namespace
}  // namespace quellmark

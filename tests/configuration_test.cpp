// The configuration procedure against the simulated board on a pseudo-terminal. Pauses take no
// time (the stop request runs on a fake clock); the link's reply deadlines are real.
#include <gtest/gtest.h>


#include "jobs/FormPanel.h"
#include "protocol/Configuration.h"
#include "settings/AccessCodes.h"
#include "sim/PtyBoard.h"
#include "support/FakePort.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using sim::PtyBoard;
using sim::SimBoard;
using sim::SimOptions;

std::string Frame(int command, int p1, int p2) {
  const auto bytes =
      CommandFrame::Encode(static_cast<std::uint8_t>(command), static_cast<std::uint16_t>(p1),
                           static_cast<std::uint16_t>(p2));
  return {bytes.begin(), bytes.end()};
}

class ConfigurationTest : public ::testing::Test {
 protected:
  // Starts a board and runs one configuration against it.
  std::int32_t Configure(SimOptions options) {
    board_ = std::make_unique<PtyBoard>(options);
    EXPECT_TRUE(board_->Start());
    panel_ = std::make_unique<FormPanel>(
        settings_, board_->port_name(), true,
        [this](const std::string& text, std::uint32_t) { shown_.push_back(text); });
    form_ready_(panel_->form);
    JobContext job{settings_, link_, *panel_, log_, stop_};
    return RunConfiguration(job);
  }

  std::vector<std::string> Frames() {
    return board_->WithBoard([](SimBoard& b) { return b.frames(); });
  }

  std::vector<std::string> LogLines() { return test::LogLines(dir_ / "log"); }

  test::TempDir dir_;
  DeviceSettings settings_{dir_ / "qmComConfig"};
  EventLog log_{dir_ / "log"};
  test::FakeClock clock_;
  StopRequest stop_{clock_};
  DeviceLink link_;
  std::unique_ptr<PtyBoard> board_;
  std::unique_ptr<FormPanel> panel_;
  std::function<void(FormFields&)> form_ready_ = [](FormFields&) {};
  std::vector<std::string> shown_;
};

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
  EXPECT_EQ(settings_.hw_version, 7);
  EXPECT_EQ(settings_.soft_version, 23);
  EXPECT_EQ(settings_.DeviceId, 2);
  DeviceSettings saved(dir_ / "qmComConfig");
  EXPECT_EQ(saved.DeviceId, 2);
  EXPECT_EQ(saved.soft_version, 23);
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
  for (const auto& c : cases) {
    settings_.fun_89 = c.id_enabled ? kDeviceIdAccessCode : 1;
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
    EXPECT_EQ(settings_.DeviceId, c.next_id);
    EXPECT_EQ(DeviceSettings(dir_ / "qmComConfig").DeviceId, c.next_id);
  }
}

TEST_F(ConfigurationTest, BoardFallingSilentAfterCommand81) {
  settings_.DeviceId = 500;
  SimOptions options;
  options.firmware_rate = 128000;
  options.stop_after_command = 81;
  EXPECT_EQ(Configure(options), -6);
  EXPECT_TRUE(link_.is_open) << "left open at the rate found";
  EXPECT_FALSE(link_.Open(board_->port_name(), 9600));
  EXPECT_EQ(settings_.DeviceId, 500);
  EXPECT_EQ(DeviceSettings(dir_ / "qmComConfig").DeviceId, 500);
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[4], Frame(83, 1345, 0));
  EXPECT_EQ(frames[6], Frame(83, 1345, 0)) << "three tries";
}

TEST_F(ConfigurationTest, UnansweredFinalPingStillSucceeds) {
  SimOptions options;
  options.firmware_rate = 128000;
  options.stop_after_command = 88;
  EXPECT_EQ(Configure(options), 0);
  EXPECT_EQ(Frames().back(), Frame(0, 0, 0));
  EXPECT_EQ(settings_.DeviceId, 2);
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
  FormPanel panel(settings, "ttyGONE", true,
                  [&](const std::string& text, std::uint32_t) { shown.push_back(text); });
  JobContext job{settings, link, panel, log, stop};

  const std::uint32_t before = clock.now;
  EXPECT_EQ(RunConfiguration(job), -2);
  EXPECT_EQ(opens, 10);
  EXPECT_EQ(clock.now - before, 10 * 100u);
  EXPECT_EQ(shown.back(), "start config setting..........");
  EXPECT_FALSE(link.is_open);

  std::filesystem::remove(dir / "log");
  shown.clear();
  settings.baudrate_list.clear();
  EXPECT_EQ(RunConfiguration(job), -2);
  EXPECT_EQ(opens, 10);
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
  FormPanel panel(settings, "ttyGONE", true, [&](const std::string&, std::uint32_t) {
    if (++shows == 3) stop.Request();
  });
  JobContext job{settings, link, panel, log, stop};
  EXPECT_EQ(RunConfiguration(job), kStopped);
  EXPECT_EQ(shows, 3);
}

}  // namespace
}  // namespace quellmark

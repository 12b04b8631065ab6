#include <gtest/gtest.h>

#include <fstream>

#include "jobs/engine/EventLog.h"
#include "jobs/engine/FormPanel.h"
#include "jobs/production/Form.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using test::ReadFile;
using test::TempDir;

TEST(FormTest, TextConversion) {
  const auto baudrate = [](const DeviceSettings& s) -> std::int64_t { return s.values().baudrate; };
  const auto filter = [](const DeviceSettings& s) -> std::int64_t { return s.values().filter; };
  const auto device_id = [](const DeviceSettings& s) -> std::int64_t {
    return s.values().DeviceId;
  };
  const auto tank = [](const DeviceSettings& s) -> std::int64_t { return s.values().tank_height; };
  struct Case {
    const char* key;
    const char* text;
    std::int64_t stored;
    std::int64_t (*field)(const DeviceSettings&);
  };
  const Case cases[] = {
      {"baudrate", "1200abc", 1200, baudrate},
      {"baudrate", "31200", 31200, baudrate},  // not in the list, kept all the same
      {"baudrate", "999900", 999900, baudrate},
      {"filter", "5", 5, filter},
      {"filter", "6000", 6000, filter},  // outside the label's range, kept as typed
      {"DeviceId", "65535", 65535, device_id},
      {"tank_height", "+1200mm", 1200, tank},
      {"tank_height", "9999", 9999, tank},
  };
  for (const auto& c : cases) {
    TempDir dir;
    DeviceSettings settings(dir / "qmComConfig");
    FormPanel panel(settings, "", false, nullptr);
    *panel.form.Field(c.key) = c.text;
    std::string problem;
    EXPECT_EQ(TakeForm(panel.ReadForm(), settings, problem), 0) << problem;
    EXPECT_EQ(c.field(settings), c.stored) << c.key << "=" << c.text;
    // Saved at once, and shown again as stored.
    DeviceSettings reloaded(dir / "qmComConfig");
    EXPECT_EQ(c.field(reloaded), c.stored) << c.key << "=" << c.text;
    auto shown = FormFromSettings(reloaded);
    EXPECT_EQ(*shown.Field(c.key), std::to_string(c.stored)) << c.key << "=" << c.text;
  }
}

// A value that would reach the board as another number (cut to 16 bits, to the four digits a
// command carries, or below zero) is refused: nothing of the form is taken and nothing is saved.
TEST(FormTest, ValuesThatDoNotFitAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"DeviceId", "65536"},      {"DeviceId", "70000"},     {"DeviceId", "-1"},
      {"tank_height", "12345"},   {"proto", "10000"},        {"filter", "-5"},
      {"baudrate", "1000000"},    {"baudrate", " -300"},     {"baudrate", "99999999999"},
      {"sound_wave_speed", "65535"},
      // No number at all, or a rate the board would take as another (99 baud in hundreds is 0).
      {"baudrate", ""},           {"baudrate", "letters"},   {"baudrate", "99"},
      {"baudrate", "31250"},      {"DeviceId", ""},          {"filter", "abc"},
  };
  for (const auto& [key, text] : cases) {
    TempDir dir;
    DeviceSettings settings(dir / "qmComConfig");
    const std::string before = ReadFile(dir / "qmComConfig");
    FormPanel panel(settings, "", false, nullptr);
    panel.form.tank_height = "1500";  // a good value before the bad one is not taken either
    *panel.form.Field(key) = text;
    std::string problem;
    EXPECT_EQ(TakeForm(panel.ReadForm(), settings, problem), kFormRefused) << key << "=" << text;
    // Named by the field's label, as the operator sees it.
    EXPECT_NE(problem.find(text), std::string::npos) << problem;
    EXPECT_EQ(problem.find(std::string(key) + " "), std::string::npos) << problem;
    EXPECT_EQ(settings.values().tank_height, 1000) << key << "=" << text;
    EXPECT_EQ(ReadFile(dir / "qmComConfig"), before) << key << "=" << text;
  }
}

// Each value has one range, the form's: a settings file whose value Go would refuse is refused as
// it is read, and one at the edge of the range is read and taken at Go alike. The versions, which
// the form does not edit, keep the full 16 bits.
TEST(FormTest, EachValueHasOneRangeAsReadAndAtGo) {
  for (const char* key : kFormKeys) {
    const FieldRange range = *FormFieldRange(key);
    // The output rate travels in hundreds: its edges are multiples of 100.
    const std::int64_t top = std::string_view(key) == "baudrate" ? range.max / 100 * 100 : range.max;
    for (const std::int64_t value : {range.min - 1, top, range.max + 1}) {
      SCOPED_TRACE(std::string(key) + "=" + std::to_string(value));
      TempDir dir;
      DeviceSettings{dir / "qmComConfig"};  // the defaults' file, then the value by hand
      std::string text = test::ReadFile(dir / "qmComConfig");
      const auto at = text.find("\n" + std::string(key) + "=") + 1;
      text.replace(at, text.find('\n', at) - at, std::string(key) + "=" + std::to_string(value));
      test::WriteFile(dir / "qmComConfig", text);
      DeviceSettings settings(dir / "qmComConfig");
      const bool inside = value >= range.min && value <= range.max;
      if (!inside) {
        EXPECT_NE(settings.load_error().find(std::string(key) + "=" + std::to_string(value) +
                                             " is out of range (" + std::to_string(range.min) +
                                             " to " + std::to_string(range.max) + ")"),
                  std::string::npos)
            << settings.load_error();
        continue;
      }
      EXPECT_EQ(settings.load_error(), "");
      FormPanel panel(settings, "", false, nullptr);
      EXPECT_EQ(*panel.form.Field(key), std::to_string(value));
      std::string problem;
      EXPECT_EQ(TakeForm(panel.ReadForm(), settings, problem), 0) << problem;
    }
  }
  TempDir dir;
  test::WriteFile(dir / "qmComConfig", "[Quellmark]\nDeviceId=7\nhw_version=65535\n");
  EXPECT_EQ(DeviceSettings(dir / "qmComConfig").values().hw_version, 65535);
}

TEST(FormTest, HiddenDeviceIdPassesThroughAndVersionsAreShown) {
  TempDir dir;
  DeviceSettings settings(dir / "qmComConfig");
  settings.Change([&](auto& v) { v.DeviceId = 4321; });
  settings.Change([&](auto& v) { v.hw_version = 3; });
  settings.Change([&](auto& v) { v.soft_version = 65535; });
  FormPanel panel(settings, "", false, nullptr);
  EXPECT_EQ(panel.form.DeviceId, "4321");
  EXPECT_EQ(panel.form.version, "3.65535");
  std::string problem;
  EXPECT_EQ(TakeForm(panel.ReadForm(), settings, problem), 0);
  EXPECT_EQ(DeviceSettings(dir / "qmComConfig").values().DeviceId, 4321);
  EXPECT_EQ(panel.form.Field("version"), nullptr) << "the version box is never read back";
}

TEST(EventLogTest, StampHasTwentyFourCharacters) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so month 2 is March. A one-digit day is
  // padded with a space, which keeps the stamp at 24 characters.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 5;
  t.tm_wday = 4;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(LogStamp(t), "Thu Mar  5 07:03:09 2026");
  t.tm_mday = 15;
  t.tm_mon = 11;
  t.tm_wday = 2;
  EXPECT_EQ(LogStamp(t), "Tue Dec 15 07:03:09 2026");
}

TEST(EventLogTest, WritesOnlyWhenEnabledAndAppends) {
  TempDir dir;
  EventLog log(dir / "log");
  EXPECT_EQ(log.Printf("update %d, r_update_end%d\r\n", 0, 0), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "log")) << "a disabled log never creates the file";

  log.enabled = 1;
  EXPECT_EQ(log.Printf("update %d, r_update_end%d\r\n", 0, 0), 0);
  EXPECT_EQ(log.Printf("config return:%d, update:%d", -2, 0), 0);  // no line end
  EXPECT_EQ(log.Printf("config->baudrate:%d ok\r\n", 115200), 0);
  const std::string text = test::ReadLogText(dir / "log");
  std::size_t pos = 0;
  for (const std::string payload : {"update 0, r_update_end0\r\n", "config return:-2, update:0",
                                    "config->baudrate:115200 ok\r\n"}) {
    // Each record is 24 stamp characters, a space and the payload, so the first takes 25 + 25
    // bytes and the second starts at 50. Offsets are used because the second payload has no line
    // end. The assertion stops the test before the indexing below could run past the text.
    ASSERT_LE(pos + 25 + payload.size(), text.size());
    EXPECT_EQ(text[pos + 3], ' ') << "day name";
    EXPECT_EQ(text[pos + 13], ':') << "time";
    EXPECT_EQ(text[pos + 24], ' ') << "the stamp's line end became a space";
    EXPECT_EQ(text.substr(pos + 25, payload.size()), payload);
    pos += 25 + payload.size();
  }
  EXPECT_EQ(pos, text.size()) << "appended, nothing else written";
}

TEST(EventLogTest, LongTextIsCutToTheLine) {
  TempDir dir;
  EventLog log(dir / "log");
  log.enabled = 1;
  const std::string long_text(5000, 'x');
  EXPECT_EQ(log.Printf("%s", long_text.c_str()), 0);
  const std::string text = ReadFile(dir / "log");
  EXPECT_EQ(text.size(), kLogLineBytes - 1);
  // The 26 is the 25 bytes of stamp and space plus the one byte by which the written line stays
  // under kLogLineBytes.
  EXPECT_EQ(text.substr(25), std::string(kLogLineBytes - 26, 'x'));
}

TEST(EventLogTest, UnwritableLogIsSkipped) {
  TempDir dir;
  EventLog log(dir / "missing-dir" / "log");
  log.enabled = 1;
  // The parent folder does not exist, so the write fails and the caller gets -1, the same result
  // as from a disabled log.
  EXPECT_EQ(log.Printf("config return:%d, update:%d\r\n", 0, 0), -1);
}

}  // namespace
}  // namespace quellmark

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "settings/DeviceSettings.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

const char kDefaultFile[] =
    "[Quellmark]\n"
    "baudrate=9600\n"
    "proto=14\n"
    "sound_wave_speed=1345\n"
    "sound_wave_speed_55=1345\n"
    "addressOfProto16=9\n"
    "hw_version=0\n"
    "soft_version=0\n"
    "tank_height=1000\n"
    "filter=300\n"
    "DeviceId=1\n"
    "fun_89=1\n"
    "fun_log=1\n"
    "hwpath=ZK900.zkhw\n";

// The fields of a record, for comparing whole records.
struct Snapshot {
  int baudrate, proto, speed5, speed55, address, tank, filter, id, hw, sw, fun_log, fun_89;
  std::string hwpath;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Snap(const DeviceSettings& s) {
  return {s.baudrate,
          s.proto,
          s.sound_wave_speed,
          s.sound_wave_speed_55,
          s.addressOfProto16,
          s.tank_height,
          s.filter,
          s.DeviceId,
          s.hw_version,
          s.soft_version,
          s.fun_log,
          s.fun_89,
          s.hwpath};
}

const Snapshot kDefaults{9600, 14, 1345, 1345, 9, 1000, 300, 1, 0, 0, 1, 1, "ZK900.zkhw"};

TEST(DeviceSettingsTest, FixedLists) {
  TempDir dir;
  DeviceSettings s(dir / "qmComConfig");
  EXPECT_EQ(s.baudrate_list, (std::vector<std::int32_t>{2400, 4800, 9600, 14400, 19200, 56000,
                                                        38400, 57600, 115200, 128000}));
  EXPECT_EQ(s.proto_list, (std::vector<std::uint8_t>{6,  8,  12, 13, 14, 15,  16,  17,  18,  19,
                                                     29, 36, 37, 50, 51, 108, 114, 116, 119, 150}));
}

TEST(DeviceSettingsTest, MissingFileIsCreatedWithTheDefaultsByteForByte) {
  TempDir dir;
  DeviceSettings s(dir / "qmComConfig");
  EXPECT_EQ(Snap(s), kDefaults);
  EXPECT_EQ(ReadFile(dir / "qmComConfig"), kDefaultFile);
  // The next start loads it and writes nothing: a rewrite would give the file a new time.
  std::filesystem::last_write_time(
      dir / "qmComConfig", std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  const auto long_ago = std::filesystem::last_write_time(dir / "qmComConfig");
  DeviceSettings again(dir / "qmComConfig");
  EXPECT_EQ(std::filesystem::last_write_time(dir / "qmComConfig"), long_ago)
      << "a successful load must not rewrite the file";
  EXPECT_EQ(Snap(again), kDefaults);
}

TEST(DeviceSettingsTest, ReadingRules) {
  struct Case {
    const char* name;
    std::string file;
    Snapshot expected;
    bool rewritten_with_defaults;
  };
  auto with = [](auto change) {
    Snapshot s = kDefaults;
    change(s);
    return s;
  };
  // Keys other than DeviceId that are absent: baudrate, fun_log and fun_89 become 1.
  const Snapshot only_id = with([](Snapshot& s) { s.baudrate = s.fun_log = s.fun_89 = 1; });
  const Case cases[] = {
      {"only DeviceId", "[Quellmark]\nDeviceId=7\n", with([&](Snapshot& s) {
         s = only_id;
         s.id = 7;
       }),
       false},
      {"DeviceId beyond 16 bits", "[Quellmark]\nDeviceId=70000\n",
       with([&](Snapshot& s) { s = only_id, s.id = 4464; }), false},
      {"negative DeviceId", "[Quellmark]\nDeviceId=-1\n",
       with([&](Snapshot& s) { s = only_id, s.id = 65535; }), false},
      {"letters only", "[Quellmark]\nDeviceId=1\nproto=abc\n",
       with([&](Snapshot& s) { s = only_id, s.proto = 0; }), false},
      {"number then letters", "[Quellmark]\nDeviceId=1\nproto=12abc\n",
       with([&](Snapshot& s) { s = only_id, s.proto = 12; }), false},
      {"only 15 characters are parsed", "[Quellmark]\nDeviceId=1\nbaudrate=0000000000000009600\n",
       with([&](Snapshot& s) { s = only_id, s.baudrate = 0; }), false},
      {"saturation up", "[Quellmark]\nDeviceId=1\nbaudrate=99999999999\n",
       with([&](Snapshot& s) { s = only_id, s.baudrate = 2147483647; }), false},
      {"saturation down", "[Quellmark]\nDeviceId=1\nfun_log=-99999999999\n",
       with([&](Snapshot& s) { s = only_id, s.fun_log = -2147483647 - 1; }), false},
      {"names without case, spaces ignored, CRLF",
       "[quellMARK]\r\n  deviceid =  5  \r\nBAUDRATE\t= 19200\r\nFun_Log=61837190\r\n",
       with([&](Snapshot& s) { s = only_id, s.id = 5, s.baudrate = 19200, s.fun_log = 61837190; }),
       false},
      {"sign and leading space", "[Quellmark]\nDeviceId=1\ntank_height=+ 5\nfilter= -3\n",
       with([&](Snapshot& s) { s = only_id, s.tank = 0, s.filter = 65533; }), false},
      {"other section holds the keys", "[Other]\nDeviceId=9\n", kDefaults, true},
      {"empty DeviceId", "[Quellmark]\nDeviceId=\nproto=50\n", kDefaults, true},
      {"DeviceId missing, others set", "[Quellmark]\nproto=50\nfilter=9\nhwpath=a.bin\n", kDefaults,
       true},
      {"empty hwpath", "[Quellmark]\nDeviceId=44\nproto=50\nhwpath=\n", kDefaults, true},
      {"every key",
       std::string(kDefaultFile)
           .replace(std::string(kDefaultFile).find("filter=300"), 10, "filter=301"),
       with([](Snapshot& s) { s.filter = 301; }), false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "qmComConfig", c.file);
    DeviceSettings s(dir / "qmComConfig");
    EXPECT_EQ(Snap(s), c.expected) << c.name;
    if (c.rewritten_with_defaults) {
      // Foreign lines stay; the thirteen keys now hold the defaults.
      EXPECT_NE(ReadFile(dir / "qmComConfig"), c.file) << c.name;
      EXPECT_EQ(Snap(DeviceSettings(dir / "qmComConfig")), kDefaults) << c.name;
    } else {
      EXPECT_EQ(ReadFile(dir / "qmComConfig"), c.file) << c.name;
    }
  }
}

TEST(DeviceSettingsTest, NegativeDeviceIdIsSavedBackAsItsUnsignedValue) {
  TempDir dir;
  WriteFile(dir / "qmComConfig", "[Quellmark]\nDeviceId=-1\n");
  DeviceSettings s(dir / "qmComConfig");
  s.Save();
  std::int32_t value = 0;
  EXPECT_EQ(s.ReadSettingInt("DeviceId", value), 5);
  EXPECT_EQ(value, 65535);
  EXPECT_EQ(s.ReadSettingInt("no_such_key", value), 0);
  EXPECT_EQ(value, 1);
}

TEST(DeviceSettingsTest, EmptyImageNameRestoresTheDefaultsOnce) {
  TempDir dir;
  WriteFile(dir / "qmComConfig", std::string(kDefaultFile) + "");
  {
    DeviceSettings s(dir / "qmComConfig");
    s.DeviceId = 300;
    s.hwpath = "";
    s.Save();
  }
  DeviceSettings second(dir / "qmComConfig");
  EXPECT_EQ(Snap(second), kDefaults);
  EXPECT_EQ(ReadFile(dir / "qmComConfig"), kDefaultFile);
}

TEST(DeviceSettingsTest, LongImageNamesAreCutAtCharacterBoundaries) {
  TempDir dir;
  // 300 ASCII characters: the file admits 254 of them.
  WriteFile(dir / "qmComConfig", "[Quellmark]\nDeviceId=1\nhwpath=" + std::string(300, 'a') + "\n");
  DeviceSettings ascii(dir / "qmComConfig");
  EXPECT_EQ(ascii.hwpath, std::string(254, 'a'));
  EXPECT_EQ(ascii.Load(), 254);

  // 200 two-byte characters fit the 254-character limit but not the 259 bytes of the field.
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";  // U+00E9
  WriteFile(dir / "qmComConfig", "[Quellmark]\nDeviceId=1\nhwpath=" + wide + "\n");
  DeviceSettings cut(dir / "qmComConfig");
  EXPECT_EQ(cut.hwpath, wide.substr(0, 258));
  EXPECT_LT(cut.hwpath.size(), kHwPathCapacity);
}

TEST(DeviceSettingsTest, SaveKeepsForeignLinesAndUpdatesKeysInPlace) {
  TempDir dir;
  const std::string file =
      "; bench 4 settings\r\n"
      "[Other]\r\n"
      "DeviceId=999\r\n"
      "\r\n"
      "[Quellmark]\r\n"
      "# operator note\r\n"
      "DEVICEID = 12\r\n"
      "custom_key=keep me\r\n"
      "proto=16\r\n"
      "\r\n"
      "[Tail]\r\n"
      "x=1\r\n";
  WriteFile(dir / "qmComConfig", file);
  DeviceSettings s(dir / "qmComConfig");
  EXPECT_EQ(s.DeviceId, 12);
  EXPECT_EQ(s.proto, 16);
  s.DeviceId = 13;
  s.hwpath = "fw/new image.zkhw";
  s.Save();
  EXPECT_EQ(ReadFile(dir / "qmComConfig"),
            "; bench 4 settings\r\n"
            "[Other]\r\n"
            "DeviceId=999\r\n"
            "\r\n"
            "[Quellmark]\r\n"
            "# operator note\r\n"
            "DeviceId=13\r\n"
            "custom_key=keep me\r\n"
            "proto=16\r\n"
            "baudrate=1\r\n"
            "sound_wave_speed=1345\r\n"
            "sound_wave_speed_55=1345\r\n"
            "addressOfProto16=9\r\n"
            "hw_version=0\r\n"
            "soft_version=0\r\n"
            "tank_height=1000\r\n"
            "filter=300\r\n"
            "fun_89=1\r\n"
            "fun_log=1\r\n"
            "hwpath=fw/new image.zkhw\r\n"
            "\r\n"
            "[Tail]\r\n"
            "x=1\r\n");
  DeviceSettings reloaded(dir / "qmComConfig");
  EXPECT_EQ(Snap(reloaded), Snap(s));
}

TEST(DeviceSettingsTest, ValueWithALineBreakCannotAddKeys) {
  TempDir dir;
  DeviceSettings s(dir / "qmComConfig");
  s.hwpath = "image.zkhw\nDeviceId=500";
  s.DeviceId = 7;
  s.Save();
  DeviceSettings reloaded(dir / "qmComConfig");
  EXPECT_EQ(reloaded.DeviceId, 7);
  EXPECT_EQ(reloaded.hwpath, "image.zkhw");
}

TEST(DeviceSettingsTest, ReadOnlyFileIsLeftAloneAndMemoryKeepsItsValues) {
  TempDir dir;
  WriteFile(dir / "qmComConfig", kDefaultFile);
  std::filesystem::permissions(dir / "qmComConfig",
                               std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  DeviceSettings s(dir / "qmComConfig");
  s.DeviceId = 77;
  EXPECT_EQ(s.Save(), 0);
  EXPECT_EQ(s.WriteSettingText("proto", "6"), 0);
  EXPECT_EQ(s.DeviceId, 77);
  EXPECT_EQ(ReadFile(dir / "qmComConfig"), kDefaultFile);
}

TEST(DeviceSettingsTest, ParseSettingInt) {
  const std::pair<const char*, std::int32_t> cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+42", 42},
      {"  \t 7x", 7},
      {"x7", 0},
      {"", 0},
      {"-", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", -2147483647 - 1},
      {"99999999999999999999999", 2147483647},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseSettingInt(text), value) << text;
}

}  // namespace
}  // namespace quellmark

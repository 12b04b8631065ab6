#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "settings/DeviceSettings.h"
#include "settings/TextCodec.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace quellmark {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// The exact text of a newly created file, key order included, with bare \n line ends. Other tests
// edit it by searching for whole lines such as "DeviceId=1\n", so a changed default must be
// changed in those searches and in kDefaults too.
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
  // The narrower fields of the record widen to int here. The order matters because Snap and
  // kDefaults fill the members by position, and fun_log stands before fun_89, the reverse of their
  // order in the file.
  int baudrate, proto, speed5, speed55, address, tank, filter, id, hw, sw, fun_log, fun_89;
  std::string hwpath;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Snap(const DeviceSettings& s) {
  return {s.values().baudrate,
          s.values().proto,
          s.values().sound_wave_speed,
          s.values().sound_wave_speed_55,
          s.values().addressOfProto16,
          s.values().tank_height,
          s.values().filter,
          s.values().DeviceId,
          s.values().hw_version,
          s.values().soft_version,
          s.values().fun_log,
          s.values().fun_89,
          s.values().hwpath};
}

// The same values as kDefaultFile, in Snapshot's order; the last two numbers are fun_log and
// fun_89.
const Snapshot kDefaults{9600, 14, 1345, 1345, 9, 1000, 300, 1, 0, 0, 1, 1, "ZK900.zkhw"};

TEST(DeviceSettingsTest, FixedLists) {
  TempDir dir;
  DeviceSettings s(dir / "qmComConfig");
  EXPECT_EQ(s.values().baudrate_list,
            (std::vector<std::int32_t>{2400, 4800, 9600, 14400, 19200, 56000, 38400, 57600, 115200,
                                       128000}));
  EXPECT_EQ(s.values().proto_list, (std::vector<std::uint8_t>{6,  8,  12, 13, 14, 15,  16,  17,  18,  19,
                                                     29, 36, 37, 50, 51, 108, 114, 116, 119, 150}));
}

TEST(DeviceSettingsTest, MissingFileIsCreatedWithTheDefaultsByteForByte) {
  TempDir dir;
  DeviceSettings s(dir / "qmComConfig");
  EXPECT_EQ(Snap(s), kDefaults);
  // Its lines end as the platform's text files do.
  std::string expected;
  // Builds the expected bytes one character at a time, so that on Windows every \n is preceded by
  // \r.
  for (const char c : std::string(kDefaultFile)) {
#ifdef _WIN32
    if (c == '\n') expected += '\r';
#endif
    expected += c;
  }
  EXPECT_EQ(ReadFile(dir / "qmComConfig"), expected);
  // The next start loads it and writes nothing: a rewrite would give the file a new time.
  std::filesystem::last_write_time(
      dir / "qmComConfig", std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  // The time is read back instead of reusing the value that was set, since a file system may round
  // it. Two days back is far enough that a rewrite shows even with coarse time stamps.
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
    // The file lacked DeviceId: the keys it lacked are filled in (and named), its values kept.
    bool filled_in;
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
      {"letters only", "[Quellmark]\nDeviceId=1\nproto=abc\n",
       with([&](Snapshot& s) { s = only_id, s.proto = 0; }), false},
      {"number then letters", "[Quellmark]\nDeviceId=1\nproto=12abc\n",
       with([&](Snapshot& s) { s = only_id, s.proto = 12; }), false},
      {"names without case, spaces ignored, CRLF",
       "[quellMARK]\r\n  deviceid =  5  \r\nBAUDRATE\t= 19200\r\nFun_Log=61837190\r\n",
       with([&](Snapshot& s) { s = only_id, s.id = 5, s.baudrate = 19200, s.fun_log = 61837190; }),
       false},
      {"sign and leading space", "[Quellmark]\nDeviceId=1\ntank_height=+ 5\nfilter= +3\n",
       with([&](Snapshot& s) { s = only_id, s.tank = 0, s.filter = 3; }), false},
      // The form's values have the form's ranges; the access codes the full 32 bits.
      {"the limits of the ranges",
       "[Quellmark]\nDeviceId=65535\nbaudrate=999999\nfun_log=-2147483648\n",
       with([&](Snapshot& s) {
         s = only_id, s.id = 65535, s.baudrate = 999999, s.fun_log = -2147483647 - 1;
       }),
       false},
      {"15 characters", "[Quellmark]\nDeviceId=1\nbaudrate=000000000009600\n",
       with([&](Snapshot& s) { s = only_id, s.baudrate = 9600; }), false},
      {"other section holds the keys", "[Other]\nDeviceId=9\n", kDefaults, true},
      {"empty DeviceId", "[Quellmark]\nDeviceId=\nproto=50\n",
       with([](Snapshot& s) { s.proto = 50; }), true},
      {"DeviceId missing, others set", "[Quellmark]\nproto=50\nfilter=9\nhwpath=a.bin\n",
       with([](Snapshot& s) { s.proto = 50, s.filter = 9, s.hwpath = "a.bin"; }), true},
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
    if (c.filled_in) {
      // Foreign lines stay; the thirteen keys are there now, with the values the file held.
      EXPECT_NE(ReadFile(dir / "qmComConfig"), c.file) << c.name;
      EXPECT_EQ(Snap(DeviceSettings(dir / "qmComConfig")), c.expected) << c.name;
      EXPECT_NE(std::find(s.filled_in().begin(), s.filled_in().end(), "DeviceId"),
                s.filled_in().end())
          << c.name;
      EXPECT_NE(s.FilledInText().find("DeviceId=1"), std::string::npos) << s.FilledInText();
    } else {
      EXPECT_EQ(ReadFile(dir / "qmComConfig"), c.file) << c.name;
      EXPECT_TRUE(s.filled_in().empty()) << c.name;
    }
  }
  // The keys it lacked, and only those, are named with the values they were given.
  TempDir dir;
  WriteFile(dir / "qmComConfig", "[Quellmark]\nfun_89=5092618\ntank_height=1500\n");
  DeviceSettings s(dir / "qmComConfig");
  EXPECT_EQ(s.values().tank_height, 1500);
  EXPECT_EQ(s.values().fun_89, 5092618);
  EXPECT_EQ(s.values().baudrate, 9600) << "filled in with its default, not read as 1";
  EXPECT_EQ(s.FilledInText(),
            "qmComConfig held no DeviceId: the keys it lacked are filled in with their defaults "
            "(baudrate=9600, proto=14, sound_wave_speed=1345, sound_wave_speed_55=1345, "
            "addressOfProto16=9, hw_version=0, soft_version=0, filter=300, DeviceId=1, fun_log=1, "
            "hwpath=ZK900.zkhw), and every value it held is kept");
  const auto saved = ReadFile(dir / "qmComConfig");
  EXPECT_NE(saved.find("tank_height=1500\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("fun_89=5092618\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("DeviceId=1\n"), std::string::npos) << saved;
}

TEST(DeviceSettingsTest, ReadSettingIntCountsCharacters) {
  TempDir dir;
  WriteFile(dir / "qmComConfig", "[Quellmark]\nDeviceId=65535\n");
  DeviceSettings s(dir / "qmComConfig");
  std::int32_t value = 0;
  // The result is the length of the value's text, five for "65535"; the number itself comes back
  // through the second argument.
  EXPECT_EQ(s.ReadSettingInt("DeviceId", value), 5);
  EXPECT_EQ(value, 65535);
  // An absent key returns 0 but still sets the value to 1, replacing the 65535 left from the call
  // before. This is the 1 that absent baudrate, fun_log and fun_89 show in ReadingRules.
  EXPECT_EQ(s.ReadSettingInt("no_such_key", value), 0);
  EXPECT_EQ(value, 1);
}

// An empty image name is filled in with the default; the counter, the access codes and every
// other value stay, and so do the lines the tool does not know.
TEST(DeviceSettingsTest, EmptyImageNameIsFilledInAndTheRestKept) {
  TempDir dir;
  const auto with = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  std::string edited = with(std::string("; bench 2\n") + kDefaultFile, "DeviceId=1\n", "DeviceId=300\n");
  edited = with(edited, "fun_89=1\n", "fun_89=5092618\n");
  WriteFile(dir / "qmComConfig", with(edited, "hwpath=ZK900.zkhw\n", "hwpath=\n"));
  DeviceSettings s(dir / "qmComConfig");
  EXPECT_EQ(s.values().DeviceId, 300);
  EXPECT_EQ(s.values().fun_89, 5092618);
  EXPECT_EQ(s.values().hwpath, "ZK900.zkhw");
  EXPECT_EQ(ReadFile(dir / "qmComConfig"), edited) << "filled in on the disk too";
  EXPECT_TRUE(s.load_error().empty());
}

// A value that the reader would cut, wrap or saturate into another one is refused: the file is
// left exactly as it is, the record keeps the defaults, and no save can overwrite it.
TEST(DeviceSettingsTest, ValuesThatDoNotFitLeaveTheFileAsItIs) {
  std::string two_byte_name;
  for (int i = 0; i < 200; ++i) two_byte_name += "\xC3\xA9";  // 200 characters, 400 bytes
  const std::pair<std::string, std::string> cases[] = {
      {"DeviceId=70000\n", "DeviceId=70000 is out of range (0 to 65535)"},
      {"DeviceId=-1\n", "DeviceId=-1 is out of range"},
      {"DeviceId=1\nbaudrate=0000000000000009600\n", "baudrate is longer than 15 characters"},
      {"DeviceId=1\nbaudrate=99999999999\n", "baudrate=99999999999 is out of range"},
      {"DeviceId=1\nfun_log=-99999999999\n", "fun_log=-99999999999 is out of range"},
      {"DeviceId=1\nfilter= -3\n", "filter=-3 is out of range"},
      {"DeviceId=1\ntank_height=65536\n", "tank_height=65536 is out of range"},
      {"DeviceId=1\ntank_height=25000\n", "tank_height=25000 is out of range (0 to 9999)"},
      {"DeviceId=1\nbaudrate=-5\n", "baudrate=-5 is out of range (0 to 999999)"},
      {"DeviceId=1\nhwpath=" + std::string(255, 'a') + "\n", "hwpath is longer than 254"},
      {"DeviceId=1\nhwpath=" + two_byte_name + "\n", "hwpath is longer than 254"},
  };
  for (const auto& [keys, error] : cases) {
    TempDir dir;
    const std::string file = "[Quellmark]\n" + keys;
    WriteFile(dir / "qmComConfig", file);
    DeviceSettings s(dir / "qmComConfig");
    EXPECT_NE(s.load_error().find(error), std::string::npos) << s.load_error();
    EXPECT_EQ(Snap(s), kDefaults) << keys;
    s.Change([&](auto& v) { v.DeviceId = 9; });
    EXPECT_EQ(s.Save(), -1) << keys;
    EXPECT_EQ(ReadFile(dir / "qmComConfig"), file) << keys;
  }
  // The longest name that fits is taken whole.
  TempDir dir;
  WriteFile(dir / "qmComConfig", "[Quellmark]\nDeviceId=1\nhwpath=" + std::string(254, 'a') + "\n");
  DeviceSettings longest(dir / "qmComConfig");
  EXPECT_EQ(longest.values().hwpath, std::string(254, 'a'));
  EXPECT_EQ(longest.Load(), 254);
}

// A settings file that is there but cannot be read is reported and left as it is, never replaced
// by the defaults.
TEST(DeviceSettingsTest, UnreadableFileIsReportedAndLeftAsItIs) {
  const std::pair<std::string, std::string> cases[] = {
      {"[Quellmark]\nDeviceId=5\nhwpath=\xC4\xE3\xBA\xC3.zkhw\n", "not UTF-8 text"},
      {std::string("[\0Q\0u\0", 6), "not UTF-8 text"},  // UTF-16 without its mark
      {"\xFF\xFE[\0\x00\xD8", "not well-formed UTF-16"},
      {"[Quellmark]\nDeviceId=5\n" + std::string(1 << 20, ';'), "larger than 1048576 bytes"},
  };
  for (const auto& [bytes, error] : cases) {
    TempDir dir;
    WriteFile(dir / "qmComConfig", bytes);
    DeviceSettings s(dir / "qmComConfig");
    EXPECT_NE(s.load_error().find("qmComConfig cannot be read: " + error), std::string::npos)
        << s.load_error();
    EXPECT_EQ(Snap(s), kDefaults);
    EXPECT_EQ(s.Save(), -1);
    EXPECT_EQ(ReadFile(dir / "qmComConfig"), bytes);
  }

  TempDir dir;
  std::filesystem::create_directory(dir / "qmComConfig");
  DeviceSettings directory(dir / "qmComConfig");
  EXPECT_NE(directory.load_error().find("a directory"), std::string::npos) << directory.load_error();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "qmComConfig"));

}

// The platform's profile reader takes UTF-16 files with a byte-order mark; so does this one, and
// a save keeps the file in UTF-16.
TEST(DeviceSettingsTest, Utf16FilesAreReadAndKeptInUtf16) {
  for (const bool big_endian : {false, true}) {
    TempDir dir;
    const std::string name = "\xE5\x9B\xBA\xE4\xBB\xB6.zkhw";
    const std::string mark = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    WriteFile(dir / "qmComConfig",
              mark + Utf8ToUtf16("[Quellmark]\r\nDeviceId=812\r\nhwpath=" + name + "\r\n",
                                 big_endian));
    DeviceSettings s(dir / "qmComConfig");
    EXPECT_TRUE(s.load_error().empty()) << s.load_error();
    EXPECT_EQ(s.values().DeviceId, 812);
    EXPECT_EQ(s.values().hwpath, name);
    s.Change([&](auto& v) { v.DeviceId = 813; });
    ASSERT_EQ(s.Save(), 0) << s.save_error();
    const std::string saved = ReadFile(dir / "qmComConfig");
    ASSERT_EQ(saved.substr(0, 2), mark);
    const auto decoded = Utf16ToUtf8(saved.substr(2), big_endian);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rfind("[Quellmark]\r\nDeviceId=813\r\nhwpath=" + name + "\r\nbaudrate=1\r\n", 0),
              0u)
        << *decoded;
    EXPECT_EQ(DeviceSettings(dir / "qmComConfig").values().DeviceId, 813);
  }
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
  EXPECT_EQ(s.values().DeviceId, 12);
  EXPECT_EQ(s.values().proto, 16);
  s.Change([&](auto& v) { v.DeviceId = 13; });
  s.Change([&](auto& v) { v.hwpath = "fw/new image.zkhw"; });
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

// Found by fuzzing: saving must not change lines it does not write, however they end, nor take a
// character after a UTF-16 byte-order mark for a second mark; so a second save changes nothing.
TEST(DeviceSettingsTest, SavingTwiceWritesTheSameFile) {
  // The first two bytes are the byte-order mark; the two pairs after it are U+FEFF characters,
  // which belong to the text.
  const std::string utf16_zwnbsp("\xFF\xFE\xFF\xFE\xFF\xFE", 6);
  for (const std::string& file :
       {std::string("[Quellmark]\nDeviceId=3\n; note\r\nodd line\r\r\r\n"), utf16_zwnbsp}) {
    TempDir dir;
    WriteFile(dir / "qmComConfig", file);
    DeviceSettings first(dir / "qmComConfig");
    ASSERT_EQ(first.Save(), 0);
    const std::string saved = ReadFile(dir / "qmComConfig");
    // Loads what the first save wrote, so a line end or character altered on each pass would show
    // as a difference.
    DeviceSettings second(dir / "qmComConfig");
    ASSERT_EQ(second.Save(), 0);
    EXPECT_EQ(ReadFile(dir / "qmComConfig"), saved);
    // Only the first input has these lines; their mixed ends must survive although its other lines
    // end in a bare \n.
    if (file[0] == '[') {
      EXPECT_NE(saved.find("; note\r\nodd line\r\r\r\n"), std::string::npos);
    }
  }
}

TEST(DeviceSettingsTest, ValueWithALineBreakCannotAddKeys) {
  TempDir dir;
  DeviceSettings s(dir / "qmComConfig");
  s.Change([&](auto& v) { v.hwpath = "image.zkhw\nDeviceId=500"; });
  s.Change([&](auto& v) { v.DeviceId = 7; });
  s.Save();
  DeviceSettings reloaded(dir / "qmComConfig");
  EXPECT_EQ(reloaded.values().DeviceId, 7);
  EXPECT_EQ(reloaded.values().hwpath, "image.zkhw");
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
  s.Change([&](auto& v) { v.DeviceId = 77; });
  EXPECT_EQ(s.Save(), -1);
  EXPECT_NE(s.save_error().find("qmComConfig cannot be saved"), std::string::npos) << s.save_error();
  EXPECT_EQ(s.WriteSettingText("proto", "6"), 0);
  EXPECT_EQ(s.values().DeviceId, 77);
  EXPECT_EQ(ReadFile(dir / "qmComConfig"), kDefaultFile);
}

// One holder at a time for a folder's identifier counter; the next one gets it once the first lets
// go.
TEST(DeviceSettingsTest, OneHolderAtATimeForTheCounter) {
  TempDir dir;
  // Held by pointer so that it can be destroyed while the second holder still exists.
  auto first = std::make_unique<DeviceSettings>(dir / "qmComConfig");
  std::string error;
  ASSERT_TRUE(first->LockCounter(error)) << error;
  EXPECT_TRUE(first->counter_locked());
  EXPECT_TRUE(std::filesystem::exists(dir / "qmComConfig.lock"));
  // The lock is a separate file beside the settings, so another instance can still load them while
  // the counter is held.
  DeviceSettings next(dir / "qmComConfig");
  EXPECT_FALSE(next.LockCounter(error));
  // Only the start is compared, because the text goes on to name the holding process.
  EXPECT_EQ(error.rfind("DeviceId counter in use by another Quellmark", 0), 0u) << error;
  EXPECT_EQ(next.CounterNotLockedText(), error);
  // Destroying the holder releases the counter, and the same object that was refused can then take
  // it.
  first.reset();
  EXPECT_TRUE(next.LockCounter(error)) << error;
}

TEST(DeviceSettingsTest, ParseSettingInt) {
  // Blanks are skipped, one sign is taken, and digits count up to the first other character; no
  // digits give 0. Values beyond 32 bits stop at the nearest limit, so 2147483648 becomes
  // 2147483647. Loading a file does not rely on that: it refuses such a value with an error.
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

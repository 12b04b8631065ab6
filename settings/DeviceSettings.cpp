#include "settings/DeviceSettings.h"

#include <limits>
#include <utility>

#include "settings/ProfileFile.h"
#include "settings/TextCodec.h"

namespace quellmark {
namespace {

constexpr std::size_t kIntBufferChars = 16;    // at most 15 characters of a number
constexpr std::size_t kPathBufferChars = 255;  // at most 254 characters of hwpath

}  // namespace

std::int32_t ParseSettingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t magnitude = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), kLimit);
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(std::min<std::int64_t>(magnitude, kLimit - 1));
}

DeviceSettings::DeviceSettings(std::filesystem::path file) : file_(std::move(file)) {
  baudrate_list = {2400, 4800, 9600, 14400, 19200, 56000, 38400, 57600, 115200, 128000};
  proto_list = {6, 8, 12, 13, 14, 15, 16, 17, 18, 19, 29, 36, 37, 50, 51, 108, 114, 116, 119, 150};
  ApplyDefaults();
  if (Load() == 0) {
    ApplyDefaults();
    Save();
  }
}

void DeviceSettings::ApplyDefaults() {
  hw_version = 0;
  soft_version = 0;
  baudrate = 9600;
  proto = 14;
  sound_wave_speed = 1345;
  sound_wave_speed_55 = 1345;
  addressOfProto16 = 9;
  tank_height = 1000;
  filter = 300;
  DeviceId = 1;
  fun_log = 1;
  fun_89 = 1;
  hwpath = kDefaultImageName;
}

std::int32_t DeviceSettings::ReadInt(const ProfileDocument& doc, std::string_view key,
                                     std::int32_t& value) {
  std::string text;
  const auto chars = doc.GetString(kSettingsSection, key, "", text, kIntBufferChars);
  value = chars > 0 ? ParseSettingInt(text) : 1;
  return static_cast<std::int32_t>(chars);
}

std::int32_t DeviceSettings::ReadSettingInt(std::string_view key, std::int32_t& value) const {
  return ReadInt(ProfileDocument::Read(file_), key, value);
}

std::int32_t DeviceSettings::Load() {
  // One reading of the file serves every key.
  const auto doc = ProfileDocument::Read(file_);
  std::int32_t value = 0;
  if (ReadInt(doc, "DeviceId", value) == 0) return 0;
  DeviceId = static_cast<std::uint16_t>(value);

  ReadInt(doc, "baudrate", baudrate);

  const std::pair<const char*, std::uint16_t*> words[] = {
      {"proto", &proto},
      {"sound_wave_speed", &sound_wave_speed},
      {"sound_wave_speed_55", &sound_wave_speed_55},
      {"addressOfProto16", &addressOfProto16},
      {"hw_version", &hw_version},
      {"soft_version", &soft_version},
      {"tank_height", &tank_height},
      {"filter", &filter},
  };
  for (const auto& [key, field] : words) {
    if (ReadInt(doc, key, value) > 0) *field = static_cast<std::uint16_t>(value);
  }

  ReadInt(doc, "fun_log", fun_log);
  ReadInt(doc, "fun_89", fun_89);

  std::string path;
  const auto chars =
      doc.GetString(kSettingsSection, "hwpath", kDefaultImageName, path, kPathBufferChars);
  // A name longer than the field is cut at a character boundary.
  hwpath = std::string(PrefixOfBytes(path, kHwPathCapacity - 1));
  return static_cast<std::int32_t>(chars);
}

std::int32_t DeviceSettings::Save() {
  const auto word = [](std::uint16_t v) { return std::to_string(v); };
  const auto dword = [](std::int32_t v) { return std::to_string(v); };
  WriteProfileStrings(file_, kSettingsSection,
                      {
                          {"baudrate", dword(baudrate)},
                          {"proto", word(proto)},
                          {"sound_wave_speed", word(sound_wave_speed)},
                          {"sound_wave_speed_55", word(sound_wave_speed_55)},
                          {"addressOfProto16", word(addressOfProto16)},
                          {"hw_version", word(hw_version)},
                          {"soft_version", word(soft_version)},
                          {"tank_height", word(tank_height)},
                          {"filter", word(filter)},
                          {"DeviceId", word(DeviceId)},
                          {"fun_89", dword(fun_89)},
                          {"fun_log", dword(fun_log)},
                          {"hwpath", std::string(PrefixOfBytes(hwpath, kHwPathCapacity - 1))},
                      });
  return 0;
}

std::int32_t DeviceSettings::WriteSettingText(std::string_view key, std::string_view value) {
  return WriteProfileStrings(file_, kSettingsSection, {{std::string(key), std::string(value)}}) ? 1
                                                                                                : 0;
}

}  // namespace quellmark

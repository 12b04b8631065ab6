// The persistent settings record and its settings file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quellmark {

class ProfileDocument;

// The settings file, in the working directory.
inline constexpr const char* kSettingsFileName = "qmComConfig";
inline constexpr const char* kSettingsSection = "Quellmark";
inline constexpr const char* kDefaultImageName = "ZK900.zkhw";
// hwpath holds at most this many bytes, the terminating zero included.
inline constexpr std::size_t kHwPathCapacity = 260;

// Parses a value as the settings reader does: leading white space, an optional sign, decimal
// digits up to the first other character; no digit gives 0; out of range saturates.
std::int32_t ParseSettingInt(std::string_view text);

class DeviceSettings {
 public:
  // Builds the lists, applies the defaults and loads `file`; when the load fails, applies the
  // defaults again and saves them.
  explicit DeviceSettings(std::filesystem::path file = kSettingsFileName);

  void ApplyDefaults();
  // Number of characters obtained for hwpath; 0 (failure) when DeviceId is absent or empty or
  // hwpath is present but empty.
  std::int32_t Load();
  // Writes all thirteen keys; always 0.
  std::int32_t Save();
  // Characters read for the key (at most 15); `value` receives the parsed number, or 1 when
  // nothing was read.
  std::int32_t ReadSettingInt(std::string_view key, std::int32_t& value) const;
  // Non-zero when the key was written.
  std::int32_t WriteSettingText(std::string_view key, std::string_view value);

  const std::filesystem::path& file() const { return file_; }

  std::vector<std::int32_t> baudrate_list;
  std::vector<std::uint8_t> proto_list;
  std::uint16_t proto = 0;
  std::int32_t baudrate = 0;
  std::uint16_t sound_wave_speed = 0;
  std::uint16_t sound_wave_speed_55 = 0;
  std::uint16_t addressOfProto16 = 0;
  std::uint16_t tank_height = 0;
  std::uint16_t filter = 0;
  std::uint16_t DeviceId = 0;
  std::uint16_t hw_version = 0;
  std::uint16_t soft_version = 0;
  std::int32_t fun_log = 0;
  std::int32_t fun_89 = 0;
  // Narrow text, at most kHwPathCapacity - 1 bytes.
  std::string hwpath;

 private:
  static std::int32_t ReadInt(const ProfileDocument& doc, std::string_view key,
                              std::int32_t& value);

  std::filesystem::path file_;
};

}  // namespace quellmark

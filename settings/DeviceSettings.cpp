#include "settings/DeviceSettings.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "settings/AccessCodes.h"
#include "settings/FileAccess.h"
#include "settings/ProfileFile.h"
#include "settings/TextCodec.h"

namespace quellmark {
namespace {

// The keys Save writes, in its order.
constexpr const char* kSavedKeys[] = {"baudrate",
                                      "proto",
                                      "sound_wave_speed",
                                      "sound_wave_speed_55",
                                      "addressOfProto16",
                                      "hw_version",
                                      "soft_version",
                                      "tank_height",
                                      "filter",
                                      "DeviceId",
                                      "fun_89",
                                      "fun_log",
                                      "hwpath"};
constexpr std::size_t kHwVersionKey = 5;
constexpr std::size_t kSoftVersionKey = 6;
static_assert(std::string_view(kSavedKeys[kHwVersionKey]) == "hw_version" &&
              std::string_view(kSavedKeys[kSoftVersionKey]) == "soft_version");

// When the file was last written, and its size; nothing when it cannot be told.
std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> StampOf(
    const std::filesystem::path& file) {
  std::error_code ec;
  const auto time = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return std::pair(time, size);
}

// Their values as the file holds them (nothing for a key it lacks).
std::vector<std::optional<std::string>> SavedValues(const ProfileDocument& doc) {
  std::vector<std::optional<std::string>> values;
  for (const char* key : kSavedKeys) values.push_back(doc.Get(kSettingsSection, key));
  return values;
}

constexpr std::size_t kIntBufferChars = kMaxNumberChars + 1;
constexpr std::size_t kPathBufferChars = kMaxPathChars + 1;

constexpr std::int64_t kWordMax = 65535;
constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

}  // namespace

std::int32_t ParseSettingInt(std::string_view text, bool* overflow) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t magnitude = 0;
  constexpr std::int64_t kLimit = kIntMax + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), kLimit + 1);
  }
  if (overflow) *overflow = magnitude > (negative ? kLimit : kLimit - 1);
  if (negative) return static_cast<std::int32_t>(-std::min(magnitude, kLimit));
  return static_cast<std::int32_t>(std::min<std::int64_t>(magnitude, kLimit - 1));
}

DeviceSettings::DeviceSettings(std::filesystem::path file) : file_(std::move(file)) {
  baudrate_list = {2400, 4800, 9600, 14400, 19200, 56000, 38400, 57600, 115200, 128000};
  proto_list = {6, 8, 12, 13, 14, 15, 16, 17, 18, 19, 29, 36, 37, 50, 51, 108, 114, 116, 119, 150};
  ApplyDefaults();
  if (Load() == 0) {
    ApplyDefaults();
    // A file that is there but cannot be read stays as it is: nothing of it is overwritten.
    if (load_error.empty()) Save();
  } else if (image_name_filled_in_) {
    Save();
  }
}

DeviceSettings::~DeviceSettings() = default;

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

bool DeviceSettings::ReadInt(const ProfileDocument& doc, std::string_view key, std::int32_t& value,
                             std::int64_t min, std::int64_t max, std::int32_t& chars) {
  const std::string name = file_.filename().string();
  // A longer value would be cut and read as another number: refused.
  if (const auto raw = doc.Get(kSettingsSection, key); raw && CharCount(*raw) > kMaxNumberChars) {
    load_error = name + ": the value of " + std::string(key) + " is longer than " +
                 std::to_string(kMaxNumberChars) + " characters";
    return false;
  }
  std::string text;
  chars =
      static_cast<std::int32_t>(doc.GetString(kSettingsSection, key, "", text, kIntBufferChars));
  if (chars == 0) {
    value = 1;
    return true;
  }
  bool overflow = false;
  value = ParseSettingInt(text, &overflow);
  if (overflow || value < min || value > max) {
    load_error = name + ": " + std::string(key) + "=" + text + " is out of range (" +
                 std::to_string(min) + " to " + std::to_string(max) + ")";
    return false;
  }
  return true;
}

std::int32_t DeviceSettings::ReadSettingInt(std::string_view key, std::int32_t& value) const {
  const ProfileFile read = ReadProfileFile(file_);
  std::string text;
  const auto chars = read.doc.GetString(kSettingsSection, key, "", text, kIntBufferChars);
  value = chars > 0 ? ParseSettingInt(text) : 1;
  return static_cast<std::int32_t>(chars);
}

std::int32_t DeviceSettings::Load() {
  load_error.clear();
  image_name_filled_in_ = false;
  const ProfileFile read = ReadProfileFile(file_);
  if (read.status == ProfileFile::kUnreadable) {
    load_error = file_.filename().string() + " cannot be read: " + read.error;
    return 0;
  }
  const ProfileDocument& doc = read.doc;
  known_.reset();
  if (read.status == ProfileFile::kRead) known_ = SavedValues(doc);
  stamp_ = StampOf(file_);
  std::int32_t value = 0;
  std::int32_t chars = 0;
  if (!ReadInt(doc, "DeviceId", value, 0, kWordMax, chars)) return 0;
  if (chars == 0) return 0;
  DeviceId = static_cast<std::uint16_t>(value);

  if (!ReadInt(doc, "baudrate", baudrate, kIntMin, kIntMax, chars)) return 0;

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
    if (!ReadInt(doc, key, value, 0, kWordMax, chars)) return 0;
    if (chars > 0) *field = static_cast<std::uint16_t>(value);
  }

  if (!ReadInt(doc, "fun_log", fun_log, kIntMin, kIntMax, chars) ||
      !ReadInt(doc, "fun_89", fun_89, kIntMin, kIntMax, chars)) {
    return 0;
  }

  // A longer name would be cut and name another file: refused.
  const auto raw = doc.Get(kSettingsSection, "hwpath");
  if (raw && (CharCount(*raw) > kMaxPathChars || raw->size() > kHwPathCapacity - 1)) {
    load_error = file_.filename().string() + ": hwpath is longer than " +
                 std::to_string(kMaxPathChars) + " characters";
    return 0;
  }
  std::string path;
  doc.GetString(kSettingsSection, "hwpath", kDefaultImageName, path, kPathBufferChars);
  if (path.empty()) {
    // An empty image name is filled in with the default; every other value stays.
    path = kDefaultImageName;
    image_name_filled_in_ = true;
  }
  hwpath = path;
  return static_cast<std::int32_t>(CharCount(hwpath));
}

std::int32_t DeviceSettings::Save() {
  std::lock_guard lock(save_mutex_);
  return SaveLocked();
}

std::int32_t DeviceSettings::SaveVersions(std::uint16_t hw, std::uint16_t sw) {
  std::lock_guard lock(save_mutex_);
  hw_version = hw;
  soft_version = sw;
  // Most boards of a batch answer the same: a file that holds them already, untouched since, is
  // not written again.
  const auto holds = [this](std::size_t key, std::uint16_t value) {
    return known_ && (*known_)[key] == std::to_string(value);
  };
  if (holds(kHwVersionKey, hw) && holds(kSoftVersionKey, sw) && stamp_ &&
      StampOf(file_) == stamp_) {
    return 0;
  }
  return SaveLocked();
}

std::int32_t DeviceSettings::SaveDeviceId(std::uint16_t id) {
  std::lock_guard lock(save_mutex_);
  DeviceId = id;
  return SaveLocked();
}

std::int32_t DeviceSettings::SaveNextDeviceId(std::uint16_t& used) {
  std::lock_guard lock(save_mutex_);
  used = DeviceId;
  DeviceId = static_cast<std::uint16_t>(used + 1);
  return SaveLocked();
}

std::int32_t DeviceSettings::SaveLocked() {
  if (!load_error.empty()) {
    save_error = load_error;
    return -1;
  }
  const auto word = [](std::uint16_t v) { return std::to_string(v); };
  const auto dword = [](std::int32_t v) { return std::to_string(v); };
  // What someone else changed in the file meanwhile is written over: said, never silently.
  if (known_ && (!stamp_ || StampOf(file_) != stamp_)) {
    const ProfileFile now = ReadProfileFile(file_);
    if (now.status == ProfileFile::kRead) {
      const auto values = SavedValues(now.doc);
      for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i] != (*known_)[i] && std::find(edited_outside_.begin(), edited_outside_.end(),
                                                   kSavedKeys[i]) == edited_outside_.end()) {
          edited_outside_.push_back(kSavedKeys[i]);
        }
      }
    }
  }
  std::string why;
  const std::string values[] = {dword(baudrate),
                                word(proto),
                                word(sound_wave_speed),
                                word(sound_wave_speed_55),
                                word(addressOfProto16),
                                word(hw_version),
                                word(soft_version),
                                word(tank_height),
                                word(filter),
                                word(DeviceId),
                                dword(fun_89),
                                dword(fun_log),
                                hwpath};
  static_assert(std::size(values) == std::size(kSavedKeys));
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < std::size(values); ++i)
    entries.emplace_back(kSavedKeys[i], values[i]);
  const bool written = WriteProfileStrings(file_, kSettingsSection, entries, &why);
  if (written) {
    known_.emplace();
    for (const auto& [key, value] : entries) known_->push_back(value);
    stamp_ = StampOf(file_);
  }
  save_error = written ? "" : file_.filename().string() + " cannot be saved: " + why;
  return written ? 0 : -1;
}

std::int32_t DeviceSettings::WriteSettingText(std::string_view key, std::string_view value) {
  return WriteProfileStrings(file_, kSettingsSection, {{std::string(key), std::string(value)}}) ? 1
                                                                                                : 0;
}

bool DeviceSettings::IdProgrammingEnabled() const {
  return fun_89 == kDeviceIdAccessCode;
}

bool DeviceSettings::LockCounter(std::string& error) {
  if (counter_lock_) {
    if (!counter_locked()) error = CounterNotLockedText();
    return counter_locked();
  }
  std::string why;
  bool held_elsewhere = false;
  counter_lock_ =
      FileLock::TryAcquire(file_.parent_path() / kCounterLockFileName, why, held_elsewhere);
  if (!counter_lock_) {
    counter_error_ =
        held_elsewhere
            ? "DeviceId counter in use by another Quellmark" + (why.empty() ? "" : " (" + why + ")")
            : "DeviceId counter cannot be locked: " + std::string(kCounterLockFileName) + ": " +
                  why;
    error = counter_error_;
  }
  return counter_lock_ != nullptr;
}

std::string DeviceSettings::EditedOutsideText() const {
  if (edited_outside_.empty()) return {};
  std::string keys;
  for (const auto& key : edited_outside_) keys += (keys.empty() ? "" : ", ") + key;
  return file_.filename().string() + " was edited while the bench ran (" + keys +
         "); the bench's own values were saved over those edits: make them again with the bench "
         "stopped";
}

bool DeviceSettings::counter_locked() const {
  return counter_lock_ != nullptr && counter_lock_->StillTheFile();
}

std::string DeviceSettings::CounterNotLockedText() const {
  if (counter_lock_ && !counter_lock_->StillTheFile()) {
    return std::string("DeviceId counter lost: ") + kCounterLockFileName +
           " was removed or replaced while this Quellmark held it, so another one may count "
           "now; no DeviceId is handed out until this Quellmark is started again";
  }
  return counter_error_.empty() ? "DeviceId counter not locked by this Quellmark" : counter_error_;
}

}  // namespace quellmark

#include "settings/DeviceSettings.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "settings/AccessCodes.h"
#include "settings/FileAccess.h"
#include "settings/ProfileFile.h"
#include "settings/SettingsFile.h"
#include "settings/TextCodec.h"
#include "settings/ValueRange.h"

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

// Their values as the file holds them (nothing for a key it lacks).
std::vector<std::optional<std::string>> SavedValues(const ProfileDocument& doc) {
  // The result runs parallel to kSavedKeys, which lets SaveLocked compare two documents position
  // by position.
  std::vector<std::optional<std::string>> values;
  for (const char* key : kSavedKeys) values.push_back(doc.Get(kSettingsSection, key));
  return values;
}

// Buffer sizes for GetString, one more than the characters it may return: 16 for a number of at
// most 15 characters.
constexpr std::size_t kIntBufferChars = kMaxNumberChars + 1;
constexpr std::size_t kPathBufferChars = kMaxPathChars + 1;

// Held in 64 bits so that range checks and kIntMax + 1 cannot overflow.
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
  // The magnitude of the lowest 32-bit value, 2147483648: in range after a minus sign, one too
  // many without it.
  constexpr std::int64_t kLimit = kIntMax + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Clamping at kLimit + 1 keeps a long run of digits from overflowing 64 bits, yet stays above
    // both limits, so the overflow is still seen below.
    magnitude = std::min<std::int64_t>(magnitude * 10 + (text[i] - '0'), kLimit + 1);
  }
  // "-2147483648" fits and is returned as it is; "2147483648" sets the flag and comes back as
  // 2147483647.
  if (overflow) *overflow = magnitude > (negative ? kLimit : kLimit - 1);
  if (negative) return static_cast<std::int32_t>(-std::min(magnitude, kLimit));
  return static_cast<std::int32_t>(std::min<std::int64_t>(magnitude, kLimit - 1));
}

DeviceSettings::DeviceSettings(std::filesystem::path file, bool complete)
    : settings_file_(std::make_unique<SettingsFile>(std::move(file))) {
  values_.baudrate_list = {2400, 4800, 9600, 14400, 19200, 56000, 38400, 57600, 115200, 128000};
  values_.proto_list = {6,  8,  12, 13, 14, 15,  16,  17,  18,  19,
                        29, 36, 37, 50, 51, 108, 114, 116, 119, 150};
  ApplyDefaults();
  Load();
  // What a file that cannot be used held up to its fault is not taken.
  if (!load_error_.empty()) ApplyDefaults();
  // A file that is there but cannot be read stays as it is: nothing of it is overwritten. One
  // that was not there is made; one that lacked keys gets them, and keeps every value it held.
  if (complete && load_error_.empty() &&
      (!file_existed_ || !filled_in_.empty() || image_name_filled_in_)) {
    Save();
  }
}

// Defined here, where SettingsFile and FileLock are complete types; the header only declares them,
// and unique_ptr needs the full type to delete its object.
DeviceSettings::~DeviceSettings() = default;

const std::filesystem::path& DeviceSettings::file() const {
  return settings_file_->path();
}

DeviceValues DeviceSettings::values() const {
  std::lock_guard lock(values_mutex_);
  return values_;
}

void DeviceSettings::Change(const std::function<void(DeviceValues&)>& change) {
  std::lock_guard lock(values_mutex_);
  change(values_);
}

void DeviceSettings::ShowDeviceId(std::uint16_t id) {
  Change([id](DeviceValues& v) { v.DeviceId = id; });
}

std::string DeviceSettings::save_error() const {
  std::lock_guard lock(values_mutex_);
  return save_error_;
}

void DeviceSettings::ApplyDefaults() {
  std::lock_guard lock(values_mutex_);
  DeviceValues& v = values_;
  v.hw_version = 0;
  v.soft_version = 0;
  v.baudrate = 9600;
  v.proto = 14;
  v.sound_wave_speed = 1345;
  v.sound_wave_speed_55 = 1345;
  v.addressOfProto16 = 9;
  v.tank_height = 1000;
  v.filter = 300;
  v.DeviceId = 1;
  v.fun_log = 1;
  v.fun_89 = 1;
  v.hwpath = kDefaultImageName;
}

bool DeviceSettings::ReadInt(const ProfileDocument& doc, std::string_view key, std::int32_t& value,
                             std::int64_t min, std::int64_t max, std::int32_t& chars) {
  const std::string name = file().filename().string();
  // A value the form edits has the form's range here too: what is read is what Go takes.
  if (const auto range = FormFieldRange(key)) {
    min = range->min;
    max = range->max;
  }
  // A longer value would be cut and read as another number: refused.
  if (const auto raw = doc.Get(kSettingsSection, key); raw && CharCount(*raw) > kMaxNumberChars) {
    load_error_ = name + ": the value of " + std::string(key) + " is longer than " +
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
    load_error_ = name + ": " + std::string(key) + "=" + text + " is out of range (" +
                 std::to_string(min) + " to " + std::to_string(max) + ")";
    return false;
  }
  return true;
}

// Looks in the document already held and does not read the file again. Unlike ReadInt it refuses
// nothing: an out-of-range number saturates, and load_error stays untouched.
std::int32_t DeviceSettings::ReadSettingInt(std::string_view key, std::int32_t& value) const {
  std::string text;
  const auto chars =
      settings_file_->document().GetString(kSettingsSection, key, "", text, kIntBufferChars);
  value = chars > 0 ? ParseSettingInt(text) : 1;
  return static_cast<std::int32_t>(chars);
}

std::int32_t DeviceSettings::Load() {
  // The values read are taken in one step with the record's lock held throughout.
  std::lock_guard values_lock(values_mutex_);
  DeviceValues& v = values_;
  load_error_.clear();
  image_name_filled_in_ = false;
  filled_in_.clear();
  absent_.clear();
  settings_file_->Read();
  file_existed_ = settings_file_->status() != ProfileFile::kMissing;
  if (settings_file_->status() == ProfileFile::kUnreadable) {
    load_error_ = file().filename().string() + " cannot be read: " + settings_file_->error();
    return 0;
  }
  if (!file_existed_) return 0;
  const ProfileDocument doc = settings_file_->document();
  // Values above every section's line (a hand edit that lost the section's line) are read by no
  // one: the file would be taken as one without them, its DeviceId and its access codes the
  // defaults'. Refused, so that nothing is filled in over them and nobody programs on without them.
  std::string orphans;
  for (const char* key : kSavedKeys) {
    if (doc.HasKeyBeforeAnySection(key)) orphans += (orphans.empty() ? "" : ", ") + std::string(key);
  }
  if (!orphans.empty()) {
    load_error_ = file().filename().string() + ": values before any [" + kSettingsSection +
                  "] line are not read (" + orphans + "): put the [" + kSettingsSection +
                  "] line back above them";
    return 0;
  }
  std::int32_t value = 0;
  std::int32_t chars = 0;
  if (!ReadInt(doc, "DeviceId", value, 0, kWordMax, chars)) return 0;
  // Without DeviceId the file is still the operator's: every value it holds is taken, and what
  // it lacks is filled in with the defaults.
  const bool has_id = chars > 0;
  if (has_id) v.DeviceId = static_cast<std::uint16_t>(value);
  // A key the file lacks: with DeviceId, a 32-bit one is read as 1 as ever and a 16-bit one
  // keeps its value; without, each keeps its value and is filled in.
  const auto lacking = [&](const char* key, std::int32_t* as_one) {
    if (!has_id) {
      filled_in_.emplace_back(key);
    } else if (as_one) {
      *as_one = 1;
      absent_.emplace_back(key);
    }
  };
  std::int32_t number = 0;
  if (!ReadInt(doc, "baudrate", number, kIntMin, kIntMax, chars)) return 0;
  if (chars > 0) {
    v.baudrate = number;
  } else {
    lacking("baudrate", &v.baudrate);
  }

  const std::pair<const char*, std::uint16_t*> words[] = {
      {"proto", &v.proto},
      {"sound_wave_speed", &v.sound_wave_speed},
      {"sound_wave_speed_55", &v.sound_wave_speed_55},
      {"addressOfProto16", &v.addressOfProto16},
      {"hw_version", &v.hw_version},
      {"soft_version", &v.soft_version},
      {"tank_height", &v.tank_height},
      {"filter", &v.filter},
  };
  for (const auto& [key, field] : words) {
    if (!ReadInt(doc, key, value, 0, kWordMax, chars)) return 0;
    if (chars > 0) {
      *field = static_cast<std::uint16_t>(value);
    } else {
      lacking(key, nullptr);
    }
  }
  for (const auto& [key, field] :
       {std::pair<const char*, std::int32_t*>{"fun_89", &v.fun_89}, {"fun_log", &v.fun_log}}) {
    if (!ReadInt(doc, key, number, kIntMin, kIntMax, chars)) return 0;
    if (chars > 0) {
      *field = number;
    } else {
      lacking(key, field);
    }
  }
  if (!has_id) {
    // In the order of a save, DeviceId among them.
    std::vector<std::string> ordered;
    for (const char* key : kSavedKeys) {
      if (std::string_view(key) == "DeviceId" ||
          std::find(filled_in_.begin(), filled_in_.end(), key) != filled_in_.end()) {
        ordered.emplace_back(key);
      }
    }
    filled_in_ = std::move(ordered);
  }

  // A longer name would be cut and name another file: refused.
  const auto raw = doc.Get(kSettingsSection, "hwpath");
  if (raw && (CharCount(*raw) > kMaxPathChars || raw->size() > kHwPathCapacity - 1)) {
    load_error_ = file().filename().string() + ": hwpath is longer than " +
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
  if (!raw && !has_id) filled_in_.emplace_back("hwpath");
  v.hwpath = path;
  return has_id ? static_cast<std::int32_t>(CharCount(v.hwpath)) : 0;
}

// The values shown are those the fields hold at the time of the call, so ask for this text before
// any of them is changed.
std::string DeviceSettings::FilledInText() const {
  if (filled_in_.empty()) return {};
  std::string keys;
  for (const auto& [key, value] : SavedEntries()) {
    if (std::find(filled_in_.begin(), filled_in_.end(), key) == filled_in_.end()) continue;
    if (!keys.empty()) keys += ", ";
    keys += key + "=" + value;
  }
  return file().filename().string() + " held no DeviceId: the keys it lacked are filled in with " +
         "their defaults (" + keys + "), and every value it held is kept";
}

bool DeviceSettings::Absent(std::string_view key) const {
  return std::find(absent_.begin(), absent_.end(), key) != absent_.end();
}

// save_mutex_ is not recursive: a method that already holds it must call SaveLocked, as calling
// Save would lock it twice.
std::int32_t DeviceSettings::Save() {
  std::lock_guard lock(save_mutex_);
  return SaveLocked();
}

std::int32_t DeviceSettings::SaveVersions(std::uint16_t hw, std::uint16_t sw) {
  std::lock_guard lock(save_mutex_);
  Change([hw, sw](DeviceValues& v) {
    v.hw_version = hw;
    v.soft_version = sw;
  });
  // Most boards of a batch answer the same: a file that holds them already is not written again.
  return SaveLocked();
}

std::int32_t DeviceSettings::SaveDeviceId(std::uint16_t id) {
  std::lock_guard lock(save_mutex_);
  ShowDeviceId(id);
  return SaveLocked();
}

std::int32_t DeviceSettings::SaveNextDeviceId(std::uint16_t& used) {
  std::lock_guard lock(save_mutex_);
  Change([&used](DeviceValues& v) {
    used = v.DeviceId;
    v.DeviceId = static_cast<std::uint16_t>(used + 1);
  });
  return SaveLocked();
}

std::vector<std::pair<std::string, std::string>> DeviceSettings::SavedEntries() const {
  const auto word = [](std::uint16_t n) { return std::to_string(n); };
  const auto dword = [](std::int32_t n) { return std::to_string(n); };
  const DeviceValues v = this->values();
  const std::string values[] = {dword(v.baudrate),
                                word(v.proto),
                                word(v.sound_wave_speed),
                                word(v.sound_wave_speed_55),
                                word(v.addressOfProto16),
                                word(v.hw_version),
                                word(v.soft_version),
                                word(v.tank_height),
                                word(v.filter),
                                word(v.DeviceId),
                                dword(v.fun_89),
                                dword(v.fun_log),
                                v.hwpath};
  static_assert(std::size(values) == std::size(kSavedKeys));
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t i = 0; i < std::size(values); ++i) entries.emplace_back(kSavedKeys[i], values[i]);
  return entries;
}

std::int32_t DeviceSettings::SaveLocked() {
  const auto failed = [this](std::string why) {
    std::lock_guard lock(values_mutex_);
    save_error_ = std::move(why);
  };
  if (!load_error_.empty()) {
    failed(load_error_);
    return -1;
  }
  // What someone else changed in the file meanwhile is written over: said, never silently.
  if (ProfileDocument before; settings_file_->Refresh(&before) &&
                              settings_file_->status() == ProfileFile::kRead) {
    const auto known = SavedValues(before);
    const auto values = SavedValues(settings_file_->document());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] != known[i] && std::find(edited_outside_.begin(), edited_outside_.end(),
                                             kSavedKeys[i]) == edited_outside_.end()) {
        edited_outside_.push_back(kSavedKeys[i]);
      }
    }
  }
  std::string why;
  const bool written = settings_file_->Set(kSettingsSection, SavedEntries(), &why);
  failed(written ? "" : file().filename().string() + " cannot be saved: " + why);
  return written ? 0 : -1;
}

// Goes straight to the file and leaves the fields alone: if the key is one of the thirteen, the
// next save writes the field's value over it.
std::int32_t DeviceSettings::WriteSettingText(std::string_view key, std::string_view value) {
  return settings_file_->Set(kSettingsSection, {{std::string(key), std::string(value)}}) ? 1 : 0;
}

bool DeviceSettings::IdProgrammingEnabled() const {
  std::lock_guard lock(values_mutex_);
  return values_.fun_89 == kDeviceIdAccessCode;
}

bool DeviceSettings::LockCounter(std::string& error) {
  // A lock once taken is kept for the life of this object. If its file was removed or replaced,
  // later calls go on failing instead of taking a new lock, since another process may be counting
  // by then. After a failed attempt counter_lock_ is still null, so a later call tries again.
  if (counter_lock_) {
    if (!counter_locked()) error = CounterNotLockedText();
    return counter_locked();
  }
  std::string why;
  bool held_elsewhere = false;
  counter_lock_ =
      FileLock::TryAcquire(file().parent_path() / kCounterLockFileName, why, held_elsewhere);
  if (!counter_lock_) {
    // Kept as well as returned, so that CounterNotLockedText can give the same reason later.
    counter_error_ =
        held_elsewhere
            ? "DeviceId counter in use by another Quellmark" + (why.empty() ? "" : " (" + why + ")")
            : "DeviceId counter cannot be locked: " + std::string(kCounterLockFileName) + ": " +
                  why;
    error = counter_error_;
  }
  return counter_lock_ != nullptr;
}

// Covers the whole life of the record, since neither Load nor a save clears edited_outside_.
std::string DeviceSettings::EditedOutsideText() const {
  if (edited_outside_.empty()) return {};
  std::string keys;
  for (const auto& key : edited_outside_) keys += (keys.empty() ? "" : ", ") + key;
  return file().filename().string() + " was edited while the bench ran (" + keys +
         "); the bench's own values were saved over those edits: make them again with the bench "
         "stopped";
}

bool DeviceSettings::counter_locked() const {
  return counter_lock_ != nullptr && counter_lock_->StillTheFile();
}

// Meant for when counter_locked() is false. A lost lock is tested first, because counter_error_
// may still hold the reason of an earlier failed attempt; the last text is for a counter that was
// never asked for.
std::string DeviceSettings::CounterNotLockedText() const {
  if (counter_lock_ && !counter_lock_->StillTheFile()) {
    return std::string("DeviceId counter lost: ") + kCounterLockFileName +
           " was removed or replaced while this Quellmark held it, so another one may count "
           "now; no DeviceId is handed out until this Quellmark is started again";
  }
  return counter_error_.empty() ? "DeviceId counter not locked by this Quellmark" : counter_error_;
}

}  // namespace quellmark

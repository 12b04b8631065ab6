// The persistent settings record and its settings file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellmark {

class FileLock;
class ProfileDocument;
class SettingsFile;

// The settings file, in the working directory.
inline constexpr const char* kSettingsFileName = "qmComConfig";
inline constexpr const char* kSettingsSection = "Quellmark";
inline constexpr const char* kDefaultImageName = "ZK900.zkhw";
// Held beside the settings file by the one process that programs device identifiers there.
inline constexpr const char* kCounterLockFileName = "qmComConfig.lock";
// hwpath holds at most this many bytes, the terminating zero included.
inline constexpr std::size_t kHwPathCapacity = 260;
// At most this many characters of a number, and of hwpath, are read from the file.
inline constexpr std::size_t kMaxNumberChars = 15;
inline constexpr std::size_t kMaxPathChars = 254;

// Parses a value as the settings reader does: leading white space, an optional sign, decimal
// digits up to the first other character; no digit gives 0; out of range saturates, and
// `overflow`, when given, tells whether it did.
std::int32_t ParseSettingInt(std::string_view text, bool* overflow = nullptr);

// The values of the settings record: what the form shows and a board receives, the versions the
// last board answered, the counter (DeviceId), the access codes and the image's name.
struct DeviceValues {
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
};

// The one record of a folder's settings, shared by every thread that works in the folder (the
// jobs of a bench, a hands-free watch, the window): its values are read by copy and changed in one
// step under values_mutex_, and every save is serialised by save_mutex_ (taken before
// values_mutex_, never the other way round).
class DeviceSettings {
 public:
  // Builds the lists, applies the defaults and loads `file` (its one read from the disk). When
  // the file is missing it is saved with the defaults. When it holds no DeviceId, every value it
  // holds is kept and the keys it lacks are filled in with their defaults and saved (filled_in
  // names them); an empty image name is filled in with the default name alike. A file that
  // exists but cannot be read, or holds a value that does not fit, is left as it is: load_error
  // says why, and the record keeps the defaults and is never saved. Without `complete`, nothing
  // is written at the start (a reader of the folder's record).
  explicit DeviceSettings(std::filesystem::path file = kSettingsFileName, bool complete = true);
  ~DeviceSettings();
  DeviceSettings(const DeviceSettings&) = delete;
  DeviceSettings& operator=(const DeviceSettings&) = delete;

  void ApplyDefaults();
  // Reads the file from the disk and takes its values: the number of characters obtained for
  // hwpath (non-zero means success); 0 when DeviceId is absent or empty (the values the file
  // holds are taken all the same, the keys it lacks keep their values and are named in
  // filled_in), and when the file cannot be read or holds a value that does not fit (load_error).
  std::int32_t Load();
  // Writes all thirteen keys in one replacement of the file, when that changes what the file
  // holds (a save that changes nothing writes nothing): 0, or -1 when the file could not be
  // written (save_error says why). A record whose file could not be read is never saved. A key
  // found changed in the file since this record last read or wrote it (an edit made while it
  // was in use) is written over, and named in edited_outside().
  std::int32_t Save();
  // The versions a board answered, and a moved counter: set and saved in one step, serialised
  // with every other save of this record, so that the jobs of a bench (each on its own thread)
  // and its counter can keep them in the one record that writes the file. 0, or -1 as Save.
  std::int32_t SaveVersions(std::uint16_t hw, std::uint16_t sw);
  std::int32_t SaveDeviceId(std::uint16_t id);
  // DeviceId moved on by one and saved, in one step; `used` receives the one it held.
  std::int32_t SaveNextDeviceId(std::uint16_t& used);
  // The keys of the file that were edited by someone else while this record was in use, and
  // written over by a later Save; in the order first seen.
  const std::vector<std::string>& edited_outside() const { return edited_outside_; }
  // What the operator is told of them when a bench ends; empty when there were none.
  std::string EditedOutsideText() const;
  // Characters read for the key (at most 15); `value` receives the parsed number, or 1 when
  // nothing was read.
  std::int32_t ReadSettingInt(std::string_view key, std::int32_t& value) const;
  // Non-zero when the key was written.
  std::int32_t WriteSettingText(std::string_view key, std::string_view value);

  // True when fun_89 holds the access code for device-identifier programming.
  bool IdProgrammingEnabled() const;
  // Takes the lock of this folder's identifier counter for this process (the lock file beside the
  // settings file). False, with `error` saying why, when another process holds it or it cannot be
  // taken.
  bool LockCounter(std::string& error);
  // True while this process holds the counter: its lock, on the lock file that is at the path now
  // (a lock file removed under this process keeps no other out, so the counter is not this
  // process's any more).
  bool counter_locked() const;
  // Why this process does not hold the counter, in the operator's words.
  std::string CounterNotLockedText() const;

  const std::filesystem::path& file() const;
  // The settings file as one document, whose other sections ([Line], [Bench]) are views of it.
  SettingsFile& settings_file() const { return *settings_file_; }

  // The keys the file lacked when it held no DeviceId, filled in with their defaults, in the
  // order of a save; empty otherwise (and for a file that was not there).
  const std::vector<std::string>& filled_in() const { return filled_in_; }
  // What the operator is told of them; empty when none were.
  std::string FilledInText() const;
  // True when the file lacks `key` ("baudrate", "fun_log", "fun_89"): read as 1, as ever.
  bool Absent(std::string_view key) const;

  // The values as they stand: a copy, taken under the record's lock, on any thread.
  DeviceValues values() const;
  // Changes the values under the record's lock, in one step (nothing is saved: Save does).
  void Change(const std::function<void(DeviceValues&)>& change);
  // The identifier the form shows as the next board's (a shared counter's next), not saved.
  void ShowDeviceId(std::uint16_t id);

  // Why the file could not be loaded; empty when it was (or did not exist). Set by Load only,
  // which the constructor runs before the record is shared.
  const std::string& load_error() const { return load_error_; }
  // Why the last save failed; empty after a successful one.
  std::string save_error() const;

 private:
  std::int32_t SaveLocked();
  // The thirteen keys with the values a save writes, in its order.
  std::vector<std::pair<std::string, std::string>> SavedEntries() const;
  // Reads one number; false (load_error set) when its value does not fit.
  bool ReadInt(const ProfileDocument& doc, std::string_view key, std::int32_t& value,
               std::int64_t min, std::int64_t max, std::int32_t& chars);

  std::unique_ptr<SettingsFile> settings_file_;
  bool file_existed_ = false;
  std::vector<std::string> filled_in_;
  std::vector<std::string> absent_;
  std::vector<std::string> edited_outside_;
  std::mutex save_mutex_;
  mutable std::mutex values_mutex_;
  DeviceValues values_;
  std::string load_error_;
  std::string save_error_;
  bool image_name_filled_in_ = false;
  std::unique_ptr<FileLock> counter_lock_;
  std::string counter_error_;
};

}  // namespace quellmark

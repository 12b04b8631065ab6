// What the settings file says of the bench in a section of its own:
//   [Bench]
//   station=bench-3
//   ports=COM5,COM6
//   home_computer=BENCH-PC-3
//   home_folder=C:\Quellmark
//   order=WO-4711
// station: the name the bench's rows and identifier blocks carry (default: the host name), so
// that two benches on one PC are told apart; ports: its ports, in slot order; home_computer and
// home_folder: where this file's counter (DeviceId) lives, written by the tool, so that a copy of
// the file alone is known for one; order: the work order the bench's jobs work on (the shift
// lead's choice; none when empty).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quellmark {

inline constexpr const char* kBenchSection = "Bench";

struct BenchSettings {
  std::string station;  // empty: the host name
  std::vector<std::string> ports;
  // The bench window's slots in order: `ports` with the empty slots between them kept.
  std::vector<std::string> slot_ports;
  std::string home_computer;  // empty: no home written yet
  std::string home_folder;
  std::string order;  // empty: no work order
};

class SettingsFile;

// The [Bench] section of the settings file, as it was read.
BenchSettings BenchSettingsOf(const SettingsFile& settings_file);
// The same, reading the file at `settings_file` for it.
BenchSettings ReadBenchSettings(const std::filesystem::path& settings_file);

// Keeps the bench's ports, in slot order (empty slots as empty names), in the settings file's
// [Bench] section; the rest of the file stays as it is. False, with `error`, when it cannot.
bool WriteBenchPorts(SettingsFile& settings_file, const std::vector<std::string>& ports,
                     std::string* error = nullptr);

// Names where this file's counter lives, in the [Bench] section; the rest of the file stays.
bool WriteBenchHome(SettingsFile& settings_file, const std::string& computer,
                    const std::string& folder, std::string* error = nullptr);

}  // namespace quellmark

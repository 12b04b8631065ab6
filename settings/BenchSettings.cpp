/*
 * Turns the [Bench] section into a BenchSettings value and writes parts of it back. Reading splits
 * the port list two ways at once: the named ports alone, and the slots with their gaps. The
 * writers hand SettingsFile::Set just the keys they change; station and order are read here but
 * not written.
 */
#include "settings/BenchSettings.h"

#include "settings/ProfileFile.h"
#include "settings/SettingsFile.h"

namespace quellmark {
namespace {

// Strips spaces and tabs at both ends. A blank text gives an empty one, which in the port list
// marks an empty slot.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

BenchSettings BenchSettingsOf(const SettingsFile& file) {
  BenchSettings bench;
  if (file.status() != ProfileFile::kRead) return bench;
  if (const auto station = file.Get(kBenchSection, "station")) bench.station = Trimmed(*station);
  if (const auto ports = file.Get(kBenchSection, "ports")) {
    std::size_t start = 0;
    // The bound is inclusive so that the piece after a last comma counts too: "COM5,,COM6," gives
    // the ports COM5 and COM6, and the slots COM5, empty, COM6 once the trailing empty one is
    // popped.
    while (start <= ports->size()) {
      auto end = ports->find(',', start);
      if (end == std::string::npos) end = ports->size();
      const std::string port = Trimmed(ports->substr(start, end - start));
      if (!port.empty()) bench.ports.push_back(port);
      bench.slot_ports.push_back(port);
      start = end + 1;
    }
    while (!bench.slot_ports.empty() && bench.slot_ports.back().empty()) bench.slot_ports.pop_back();
  }
  if (const auto computer = file.Get(kBenchSection, "home_computer")) {
    bench.home_computer = Trimmed(*computer);
  }
  if (const auto order = file.Get(kBenchSection, "order")) bench.order = Trimmed(*order);
  if (const auto folder = file.Get(kBenchSection, "home_folder")) {
    bench.home_folder = Trimmed(*folder);
  }
  return bench;
}

BenchSettings ReadBenchSettings(const std::filesystem::path& settings_file) {
  SettingsFile file(settings_file);
  file.Read();
  return BenchSettingsOf(file);
}

bool WriteBenchPorts(SettingsFile& settings_file, const std::vector<std::string>& ports,
                     std::string* error) {
  // Trailing empty slots are left out; one inside the list keeps its place.
  std::size_t count = ports.size();
  while (count > 0 && Trimmed(ports[count - 1]).empty()) --count;
  // COM5, empty, COM6 is written as "COM5,,COM6", which BenchSettingsOf splits back into the same
  // slots.
  std::string list;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    list += Trimmed(ports[i]);
  }
  return settings_file.Set(kBenchSection, {{"ports", list}}, error);
}

bool WriteBenchHome(SettingsFile& settings_file, const std::string& computer,
                    const std::string& folder, std::string* error) {
  return settings_file.Set(kBenchSection, {{"home_computer", computer}, {"home_folder", folder}},
                           error);
}

}  // namespace quellmark

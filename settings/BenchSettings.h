// What the settings file says of the bench in a section of its own:
//   [Bench]
//   station=bench-3
//   ports=COM5,COM6
// station: the name the bench's rows and identifier blocks carry (default: the host name), so
// that two benches on one PC are told apart; ports: its ports, in slot order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quellmark {

inline constexpr const char* kBenchSection = "Bench";

struct BenchSettings {
  std::string station;  // empty: the host name
  std::vector<std::string> ports;
};

BenchSettings ReadBenchSettings(const std::filesystem::path& settings_file);

}  // namespace quellmark

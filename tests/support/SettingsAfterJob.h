// What the settings file must hold after a job, in every front end: the versions the board
// answered, the next identifier, and every other value as it was.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/Files.h"

namespace quellmark::test {

// The keys and values of a settings file's [Quellmark] section.
inline std::map<std::string, std::string> SettingsValuesOf(const std::string& text) {
  std::istringstream in(text);
  std::map<std::string, std::string> values;
  bool section = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      section = line == "[Quellmark]";
      continue;
    }
    const auto eq = line.find('=');
    if (section && eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

inline std::map<std::string, std::string> SettingsValues(const std::filesystem::path& file) {
  return SettingsValuesOf(ReadFile(file));
}

// A complete settings file with values other than the defaults, so that a value written back
// from the wrong place shows.
inline std::string FullSettings(int device_id, bool id_programming) {
  return "[Quellmark]\nbaudrate=9600\nproto=14\nsound_wave_speed=1350\nsound_wave_speed_55=1340\n"
         "addressOfProto16=7\nhw_version=1\nsoft_version=2\ntank_height=1234\nfilter=250\n"
         "DeviceId=" +
         std::to_string(device_id) + "\nfun_89=" + (id_programming ? "5092618" : "1") +
         "\nfun_log=1\nhwpath=ZK900.zkhw\n";
}

// `after` is `before` with the versions and DeviceId given, nothing else changed.
inline void ExpectSettingsAfterJob(const std::map<std::string, std::string>& before,
                                   const std::map<std::string, std::string>& after,
                                   const std::string& hw, const std::string& sw, int device_id,
                                   const std::string& context) {
  std::map<std::string, std::string> expected = before;
  expected["hw_version"] = hw;
  expected["soft_version"] = sw;
  expected["DeviceId"] = std::to_string(device_id);
  EXPECT_EQ(after, expected) << context;
}

}  // namespace quellmark::test

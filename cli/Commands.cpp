#include "cli/Commands.h"

#include <iostream>

#include "jobs/Form.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// A --set value: decimal digits only, within what its field carries to a board.
bool IsFieldValue(const std::string& key, const std::string& value) {
  const auto range = FormFieldRange(key);
  if (!range || value.empty() || value.size() > 10 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const auto number = std::stoll(value);
  return number >= range->min && number <= range->max;
}

// Checks every --set: it names a form field and a value it can take. 0, or the usage exit code
// after saying what is wrong.
int ParseSets(const std::vector<std::string>& sets,
              std::vector<std::pair<std::string, std::string>>& changes) {
  for (const auto& set : sets) {
    const auto eq = set.find('=');
    const std::string key = set.substr(0, eq);
    if (eq == std::string::npos || !FormFieldRange(key)) {
      std::cerr << "quellmark-cli: --set takes KEY=VALUE with KEY one of baudrate, proto, "
                   "sound_wave_speed, sound_wave_speed_55, addressOfProto16, tank_height, "
                   "filter, DeviceId (got \""
                << set << "\")\n";
      return kExitUsage;
    }
    const std::string value = set.substr(eq + 1);
    if (!IsFieldValue(key, value)) {
      const auto range = *FormFieldRange(key);
      std::cerr << "quellmark-cli: --set " << key << " takes a whole number from " << range.min
                << " to " << range.max << " (got \"" << value << "\")\n";
      return kExitUsage;
    }
    changes.emplace_back(key, value);
  }
  return 0;
}

bool SettingsUsable(DeviceSettings& settings, const char* what) {
  if (!settings.load_error.empty()) {
    std::cerr << "quellmark-cli: " << settings.load_error
              << "; it is left as it is, and no job runs until it is mended\n";
    return false;
  }
  std::string lock_error;
  if (settings.IdProgrammingEnabled() && !settings.LockCounter(lock_error)) {
    std::cerr << "quellmark-cli: " << lock_error << "; no " << what << " runs here meanwhile\n";
    return false;
  }
  return true;
}

}  // namespace quellmark

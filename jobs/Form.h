// The configuration form as text, and its conversion to and from the settings record. Shared by
// every front end so that a value typed anywhere is taken the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/DeviceSettings.h"

namespace quellmark {

struct FormFields {
  std::string baudrate;
  std::string proto;
  std::string sound_wave_speed;
  std::string sound_wave_speed_55;
  std::string addressOfProto16;
  std::string tank_height;
  std::string filter;
  std::string DeviceId;
  std::string version;  // shown only, never read back

  // The field of a settings key that the form edits (baudrate, proto, ..., DeviceId).
  std::string* Field(std::string_view key);
};

// Sign, digits up to the first other character, 0 without digits, saturated to 32 bits.
std::int32_t FormTextToInt(std::string_view text);
// The same, keeping the low 16 bits.
std::uint16_t FormTextToWord(std::string_view text);

// The form's values as the settings record holds them; the version as "%d.%d".
FormFields FormFromSettings(const DeviceSettings& settings);
// Converts every field into the record (without saving).
void ApplyFormToSettings(const FormFields& form, DeviceSettings& settings);

}  // namespace quellmark

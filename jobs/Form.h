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

// The values a form field can take to a board as they are: a 16-bit setting travels as four
// decimal digits, the output rate in hundreds of baud as four digits, the identifier as two bytes.
struct FieldRange {
  std::int64_t min;
  std::int64_t max;
};
// The range of a form field by its settings key; nothing for other names.
std::optional<FieldRange> FormFieldRange(std::string_view key);

// The form's values as the settings record holds them; the version as "%d.%d".
FormFields FormFromSettings(const DeviceSettings& settings);
// Converts every field into the record (without saving). A value outside its field's range would
// reach the board as another number: it is refused, the record is left unchanged, and the text
// says which field and value.
std::optional<std::string> ApplyFormToSettings(const FormFields& form, DeviceSettings& settings);
// ApplyFormToSettings, then DeviceSettings::Save: what OperatorPanel::FormToSettings does.
std::int32_t TakeForm(const FormFields& form, DeviceSettings& settings, std::string& problem);

}  // namespace quellmark

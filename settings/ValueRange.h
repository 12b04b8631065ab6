// The values the form edits can take to a board as they are: a 16-bit setting travels as four
// decimal digits, the output rate in hundreds of baud as four digits, the identifier as two bytes.
// One range per value, for the settings file as it is read and for the form at Go alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quellmark {

// The keys of the form's values, in the order a board receives them, DeviceId last.
inline constexpr const char* kFormKeys[] = {"baudrate",         "proto",
                                            "sound_wave_speed", "sound_wave_speed_55",
                                            "addressOfProto16", "tank_height",
                                            "filter",           "DeviceId"};

struct FieldRange {
  std::int64_t min;
  std::int64_t max;
};

// The range of a value the form edits, by its settings key (baudrate, proto, ..., DeviceId);
// nothing for other names.
inline std::optional<FieldRange> FormFieldRange(std::string_view key) {
  if (key == "baudrate") return FieldRange{0, 999999};
  if (key == "DeviceId") return FieldRange{0, 65535};
  // A 16-bit setting: four decimal digits.
  for (const std::string_view word : kFormKeys) {
    if (key == word) return FieldRange{0, 9999};
  }
  return std::nullopt;
}

}  // namespace quellmark

// The configuration form as text, and its conversion to and from the settings record. Shared by
// every front end so that a value typed anywhere is taken the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/DeviceSettings.h"
#include "settings/ValueRange.h"

namespace quellmark {

// Results of TakeForm  besides 0.
inline constexpr std::int32_t kFormRefused = -1;   // a value does not fit; nothing taken or saved
inline constexpr std::int32_t kFormNotSaved = -2;  // taken, but the settings file was not saved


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

// What a board receives: the form's values as its job took them (with its order's).
struct BoardValues {
  std::int32_t baudrate = 9600;
  std::uint16_t proto = 14;
  std::uint16_t sound_wave_speed = 1345;
  std::uint16_t sound_wave_speed_55 = 1345;
  std::uint16_t addressOfProto16 = 9;
  std::uint16_t tank_height = 1000;
  std::uint16_t filter = 300;
  std::uint16_t DeviceId = 1;

  // The value of a settings key the form edits; nothing for other names.
  std::optional<std::int64_t> Get(std::string_view key) const;
  // Sets the value of a settings key the form edits (its range checked by the caller).
  void Set(std::string_view key, std::int64_t value);
};


// The form's values as the settings record holds them; the version as "%d.%d".
FormFields FormFromSettings(const DeviceSettings& settings);
// The form of `values` (no version).
FormFields FormFromValues(const BoardValues& values);
BoardValues BoardValuesOf(const DeviceSettings& settings);
BoardValues BoardValuesOf(const DeviceValues& values);
// Takes every field of the form into `values`. A value outside its field's range would reach the
// board as another number: it is refused, `values` are left unchanged, and the text says which
// field and value.
std::optional<std::string> TakeFormValues(const FormFields& form, BoardValues& values);
// The values into the record (without saving), but for the keys of `except`.
void PutBoardValues(const BoardValues& values, DeviceSettings& settings,
                    const std::vector<std::string>& except = {});
// Converts every field into the record (without saving), as TakeFormValues takes them.
std::optional<std::string> ApplyFormToSettings(const FormFields& form, DeviceSettings& settings);
// ApplyFormToSettings, then DeviceSettings::Save: the form into the settings, saved, but for the
// keys of `except` (those a work order sets keep the folder's own values). 0, or kFormRefused /
// kFormNotSaved (jobs/OperatorPanel) with `problem` saying why, in the operator's words.
std::int32_t TakeForm(const FormFields& form, DeviceSettings& settings, std::string& problem,
                      const std::vector<std::string>& except = {});

}  // namespace quellmark

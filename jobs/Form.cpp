/*
 * Converts between the settings record and the strings of the form, with a lookup by settings key
 * as the common way to reach a field. Taking a form in has two stages: every edited text is parsed
 * and judged first, and the record is written only when none was refused. TakeForm puts the save
 * behind that and turns the outcome into a code and a text for the operator.
 */
#include "jobs/Form.h"

#include "jobs/OperatorPanel.h"

namespace quellmark {

// The pointer aims into this object, so it is good only while the object lives. Keys must match
// exactly. "version" has no entry and gives nullptr, which keeps it out of everything that goes by
// key.
std::string* FormFields::Field(std::string_view key) {
  if (key == "baudrate") return &baudrate;
  if (key == "proto") return &proto;
  if (key == "sound_wave_speed") return &sound_wave_speed;
  if (key == "sound_wave_speed_55") return &sound_wave_speed_55;
  if (key == "addressOfProto16") return &addressOfProto16;
  if (key == "tank_height") return &tank_height;
  if (key == "filter") return &filter;
  if (key == "DeviceId") return &DeviceId;
  return nullptr;
}

std::int32_t FormTextToInt(std::string_view text) {
  return ParseSettingInt(text);
}

// The cast wraps instead of saturating: 65537 becomes 1 and -1 becomes 65535.
std::uint16_t FormTextToWord(std::string_view text) {
  return static_cast<std::uint16_t>(FormTextToInt(text));
}

FormFields FormFromSettings(const DeviceSettings& s) {
  FormFields form;
  form.baudrate = std::to_string(s.baudrate);
  form.proto = std::to_string(s.proto);
  form.sound_wave_speed = std::to_string(s.sound_wave_speed);
  form.sound_wave_speed_55 = std::to_string(s.sound_wave_speed_55);
  form.addressOfProto16 = std::to_string(s.addressOfProto16);
  form.tank_height = std::to_string(s.tank_height);
  form.filter = std::to_string(s.filter);
  form.DeviceId = std::to_string(s.DeviceId);
  form.version = std::to_string(s.hw_version) + "." + std::to_string(s.soft_version);
  return form;
}

// The two special ranges must be tested before the general one, which would otherwise cap them at
// 9999. The temporary form serves only to learn whether the key exists; its pointer is compared
// with null and never followed.
std::optional<FieldRange> FormFieldRange(std::string_view key) {
  if (key == "baudrate") return FieldRange{0, 999999};
  if (key == "DeviceId") return FieldRange{0, 65535};
  if (FormFields().Field(key) != nullptr) return FieldRange{0, 9999};
  return std::nullopt;
}

namespace {

// The fields' labels in the window, by settings key: what a refusal names.
const char* LabelOf(std::string_view key) {
  if (key == "baudrate") return "baudrate/波特率";
  if (key == "proto") return "protocol/协议";
  if (key == "sound_wave_speed") return "sound speed/声音在液体中的速度(5 Celsius)";
  if (key == "sound_wave_speed_55") return "sound speed/声音在液体中的速度(55 Celsius)";
  if (key == "addressOfProto16") return "协议16的地址/Address of proto 16(Decimal)";
  if (key == "tank_height") return "油箱高度/tank height(mm)";
  if (key == "filter") return "突升突降过滤/filter(60-600)";
  return "DeviceID(0-65536)";
}

// True when the text holds a number: optional white space and sign, then a digit.
bool HoldsNumber(std::string_view text) {
  // Only the start of the text is judged: "12abc" passes and "+-5" does not. " -5" passes too, and
  // is then refused by the range check, since every minimum is 0.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

}  // namespace

std::optional<std::string> ApplyFormToSettings(const FormFields& form, DeviceSettings& s) {
  // The order matters twice: index 0 must stay baudrate for the check on hundreds (9650 is
  // refused, naming 9600), and the assignments at the end pick values by position.
  static constexpr const char* kKeys[] = {"baudrate", "proto", "sound_wave_speed",
                                          "sound_wave_speed_55", "addressOfProto16",
                                          "tank_height", "filter", "DeviceId"};
  // A copy, because Field is not const and cannot be called on the caller's form.
  FormFields fields = form;
  std::int32_t values[std::size(kKeys)];
  std::string refused;
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    const std::string& text = *fields.Field(kKeys[i]);
    bool overflow = false;
    const std::int32_t value = ParseSettingInt(text, &overflow);
    const FieldRange range = *FormFieldRange(kKeys[i]);
    std::string why;
    // Tested before the range, because a text without digits parses to 0, which every range here
    // admits.
    if (!HoldsNumber(text)) {
      why = std::string(LabelOf(kKeys[i])) + " \"" + text + "\" holds no number";
    } else if (overflow || value < range.min || value > range.max) {
      why = std::string(LabelOf(kKeys[i])) + " " + text + " is out of range (" +
            std::to_string(range.min) + "-" + std::to_string(range.max) + ")";
    } else if (i == 0 && value % 100 != 0) {
      // The output rate travels in hundreds of baud.
      why = std::string(LabelOf(kKeys[i])) + " " + text + " would reach the board as " +
            std::to_string(value / 100 * 100) + " (hundreds of baud only)";
    }
    // Problems are gathered, not returned at the first one, so a single refusal names every bad
    // field, separated by "; ".
    if (!why.empty()) refused += (refused.empty() ? "" : "; ") + why;
    values[i] = value;
  }
  // Nothing has been written to the record up to here. Past this point the casts below lose
  // nothing, as no range of a 16-bit field goes beyond 65535.
  if (!refused.empty()) return refused;
  s.baudrate = values[0];
  s.proto = static_cast<std::uint16_t>(values[1]);
  s.sound_wave_speed = static_cast<std::uint16_t>(values[2]);
  s.sound_wave_speed_55 = static_cast<std::uint16_t>(values[3]);
  s.addressOfProto16 = static_cast<std::uint16_t>(values[4]);
  s.tank_height = static_cast<std::uint16_t>(values[5]);
  s.filter = static_cast<std::uint16_t>(values[6]);
  s.DeviceId = static_cast<std::uint16_t>(values[7]);
  return std::nullopt;
}

// After kFormNotSaved the record in memory already holds the new values; BeginProcedure can go on
// with them when no identifiers are programmed. `problem` is written only on failure.
std::int32_t TakeForm(const FormFields& form, DeviceSettings& settings, std::string& problem) {
  if (auto refused = ApplyFormToSettings(form, settings)) {
    problem = *refused;
    return kFormRefused;
  }
  if (settings.Save() != 0) {
    problem = settings.save_error;
    return kFormNotSaved;
  }
  return 0;
}

}  // namespace quellmark

/*
 * Turns the form's text into board values and back, and carries accepted values into the settings.
 * Both directions walk kFormKeys and reach the members by name through Field, Get and Set, so a
 * key added to that list needs a branch in each, and a line in PutBoardValues. Reading is all or
 * nothing: TakeFormValues checks the fields into a local BoardValues, and ApplyFormToSettings and
 * TakeForm store it only when no field was refused. TakeForm also saves the file.
 */
#include "jobs/production/Form.h"

#include <algorithm>
#include <type_traits>


namespace quellmark {

// The pointer leads into this form, so writing through it changes the field. "version" has no
// branch and gives nullptr like an unknown key; the loops over kFormKeys dereference the result
// unchecked.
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

// Wraps instead of refusing: "65537" gives 1 and "-1" gives 65535. TakeFormValues does not go
// through here, because it has to see the full number to check its range.
std::uint16_t FormTextToWord(std::string_view text) {
  return static_cast<std::uint16_t>(FormTextToInt(text));
}

FormFields FormFromValues(const BoardValues& v) {
  FormFields form;
  for (const char* key : kFormKeys) *form.Field(key) = std::to_string(*v.Get(key));
  return form;
}

FormFields FormFromSettings(const DeviceSettings& s) {
  // One copy serves both the fields and the version, so they show the same state of the settings.
  const DeviceValues values = s.values();
  FormFields form = FormFromValues(BoardValuesOf(values));
  form.version = std::to_string(values.hw_version) + "." + std::to_string(values.soft_version);
  return form;
}

std::optional<std::int64_t> BoardValues::Get(std::string_view key) const {
  if (key == "baudrate") return baudrate;
  if (key == "proto") return proto;
  if (key == "sound_wave_speed") return sound_wave_speed;
  if (key == "sound_wave_speed_55") return sound_wave_speed_55;
  if (key == "addressOfProto16") return addressOfProto16;
  if (key == "tank_height") return tank_height;
  if (key == "filter") return filter;
  if (key == "DeviceId") return DeviceId;
  return std::nullopt;
}

void BoardValues::Set(std::string_view key, std::int64_t value) {
  // Narrowed without a check: 70000 for tank_height would be stored as 4464. Only baudrate keeps
  // the wider value. An unknown key changes nothing.
  const auto word = static_cast<std::uint16_t>(value);
  if (key == "baudrate") baudrate = static_cast<std::int32_t>(value);
  if (key == "proto") proto = word;
  if (key == "sound_wave_speed") sound_wave_speed = word;
  if (key == "sound_wave_speed_55") sound_wave_speed_55 = word;
  if (key == "addressOfProto16") addressOfProto16 = word;
  if (key == "tank_height") tank_height = word;
  if (key == "filter") filter = word;
  if (key == "DeviceId") DeviceId = word;
}

BoardValues BoardValuesOf(const DeviceValues& s) {
  BoardValues v;
  v.baudrate = s.baudrate;
  v.proto = s.proto;
  v.sound_wave_speed = s.sound_wave_speed;
  v.sound_wave_speed_55 = s.sound_wave_speed_55;
  v.addressOfProto16 = s.addressOfProto16;
  v.tank_height = s.tank_height;
  v.filter = s.filter;
  v.DeviceId = s.DeviceId;
  return v;
}

BoardValues BoardValuesOf(const DeviceSettings& s) { return BoardValuesOf(s.values()); }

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
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // The digit must follow the sign directly, so "- 5" holds no number, while "12abc" does and is
  // read as 12.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

}  // namespace

std::optional<std::string> TakeFormValues(const FormFields& form, BoardValues& taken) {
  // A copy, since Field is not const and the caller's form is.
  FormFields fields = form;
  BoardValues values;
  std::string refused;
  for (std::size_t i = 0; i < std::size(kFormKeys); ++i) {
    const std::string& text = *fields.Field(kFormKeys[i]);
    bool overflow = false;
    const std::int32_t value = ParseSettingInt(text, &overflow);
    const FieldRange range = *FormFieldRange(kFormKeys[i]);
    std::string why;
    // Asked first because text without digits parses as 0, which a range starting at 0 would
    // accept.
    if (!HoldsNumber(text)) {
      why = std::string(LabelOf(kFormKeys[i])) + " \"" + text + "\" holds no number";
    } else if (overflow || value < range.min || value > range.max) {
      why = std::string(LabelOf(kFormKeys[i])) + " " + text + " is out of range (" +
            std::to_string(range.min) + "-" + std::to_string(range.max) + ")";
    } else if (i == 0 && value % 100 != 0) {
      // The output rate travels in hundreds of baud.
      why = std::string(LabelOf(kFormKeys[i])) + " " + text + " would reach the board as " +
            std::to_string(value / 100 * 100) + " (hundreds of baud only)";
    }
    // The loop goes on after a refusal, so the operator reads about all the wrong fields at once,
    // parted by "; ".
    if (!why.empty()) refused += (refused.empty() ? "" : "; ") + why;
    // A refused value is stored too, possibly narrowed, but the local copy is dropped below when
    // anything was refused.
    values.Set(kFormKeys[i], value);
  }
  if (!refused.empty()) return refused;
  taken = values;
  return std::nullopt;
}

void PutBoardValues(const BoardValues& v, DeviceSettings& s, const std::vector<std::string>& except) {
  // In one step: no job of the folder reads the values half taken.
  s.Change([&](DeviceValues& values) {
    const auto put = [&](const char* key, auto& field) {
      // An excepted key keeps what the settings already hold.
      if (std::find(except.begin(), except.end(), key) != except.end()) return;
      field = static_cast<std::remove_reference_t<decltype(field)>>(*v.Get(key));
    };
    put("baudrate", values.baudrate);
    put("proto", values.proto);
    put("sound_wave_speed", values.sound_wave_speed);
    put("sound_wave_speed_55", values.sound_wave_speed_55);
    put("addressOfProto16", values.addressOfProto16);
    put("tank_height", values.tank_height);
    put("filter", values.filter);
    put("DeviceId", values.DeviceId);
  });
}

std::optional<std::string> ApplyFormToSettings(const FormFields& form, DeviceSettings& s) {
  BoardValues values;
  if (auto refused = TakeFormValues(form, values)) return refused;
  PutBoardValues(values, s);
  return std::nullopt;
}

std::int32_t TakeForm(const FormFields& form, DeviceSettings& settings, std::string& problem,
                      const std::vector<std::string>& except) {
  BoardValues values;
  if (auto refused = TakeFormValues(form, values)) {
    problem = *refused;
    return kFormRefused;
  }
  // From here the settings in memory hold the new values. A failed save does not take them back,
  // which is how kFormNotSaved differs from kFormRefused.
  PutBoardValues(values, settings, except);
  if (settings.Save() != 0) {
    problem = settings.save_error();
    return kFormNotSaved;
  }
  return 0;
}

}  // namespace quellmark

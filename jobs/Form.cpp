#include "jobs/Form.h"

namespace quellmark {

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

void ApplyFormToSettings(const FormFields& form, DeviceSettings& s) {
  s.baudrate = FormTextToInt(form.baudrate);
  s.proto = FormTextToWord(form.proto);
  s.sound_wave_speed = FormTextToWord(form.sound_wave_speed);
  s.sound_wave_speed_55 = FormTextToWord(form.sound_wave_speed_55);
  s.addressOfProto16 = FormTextToWord(form.addressOfProto16);
  s.tank_height = FormTextToWord(form.tank_height);
  s.filter = FormTextToWord(form.filter);
  s.DeviceId = FormTextToWord(form.DeviceId);
}

}  // namespace quellmark

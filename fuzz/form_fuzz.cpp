// The form conversion of typed texts. Beyond not crashing: a form that is taken holds in every
// field exactly the number its text reads as, within the field's range; a refused form leaves the
// record as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "jobs/production/Form.h"
#include "settings/DeviceSettings.h"

using namespace quellmark;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const char* const kKeys[] = {"baudrate",         "proto",       "sound_wave_speed",
                             "sound_wave_speed_55", "addressOfProto16", "tank_height",
                             "filter",           "DeviceId"};

std::int64_t Stored(const DeviceSettings& settings, std::string_view key) {
  const DeviceValues s = settings.values();
  if (key == "baudrate") return s.baudrate;
  if (key == "proto") return s.proto;
  if (key == "sound_wave_speed") return s.sound_wave_speed;
  if (key == "sound_wave_speed_55") return s.sound_wave_speed_55;
  if (key == "addressOfProto16") return s.addressOfProto16;
  if (key == "tank_height") return s.tank_height;
  if (key == "filter") return s.filter;
  return s.DeviceId;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One settings record for every input: no file is written (ApplyFormToSettings does not save).
  static DeviceSettings* settings = new DeviceSettings("/nonexistent-folder/qmComConfig");
  // The input, split at NUL bytes, gives the eight fields' texts.
  FormFields form;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (const char* key : kKeys) {
    const auto cut = rest.find('\0');
    *form.Field(key) = std::string(rest.substr(0, cut));
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  std::int64_t before[8];
  for (int i = 0; i < 8; ++i) before[i] = Stored(*settings, kKeys[i]);
  const auto refused = ApplyFormToSettings(form, *settings);
  for (int i = 0; i < 8; ++i) {
    const std::int64_t now = Stored(*settings, kKeys[i]);
    if (refused) {
      Check(now == before[i]);
      continue;
    }
    bool overflow = false;
    const std::int64_t read = ParseSettingInt(*form.Field(kKeys[i]), &overflow);
    const auto range = *FormFieldRange(kKeys[i]);
    Check(!overflow && read == now && now >= range.min && now <= range.max);
  }
  return 0;
}

// The settings file reader, given arbitrary file contents. Beyond not crashing: a file that
// cannot be used is left exactly as it was; a file that loads and is saved loads again to the same
// values, and saving those again writes the same file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/DeviceSettings.h"

using namespace quellmark;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool SameValues(const DeviceSettings& first, const DeviceSettings& second) {
  const DeviceValues a = first.values();
  const DeviceValues b = second.values();
  return a.baudrate == b.baudrate && a.proto == b.proto &&
         a.sound_wave_speed == b.sound_wave_speed &&
         a.sound_wave_speed_55 == b.sound_wave_speed_55 &&
         a.addressOfProto16 == b.addressOfProto16 && a.tank_height == b.tank_height &&
         a.filter == b.filter && a.DeviceId == b.DeviceId && a.hw_version == b.hw_version &&
         a.soft_version == b.soft_version && a.fun_log == b.fun_log && a.fun_89 == b.fun_89 &&
         a.hwpath == b.hwpath;
}

// A folder of this process's own, in memory where the machine has one, removed at exit.
const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    const char* base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
    auto path = std::filesystem::path(base) / ("quellmark-fuzz-" + std::to_string(::getpid()));
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Folder(), ignored);
    });
    return path;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = Folder() / "qmComConfig";
  std::filesystem::create_directories(Folder());
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;

  DeviceSettings loaded(file);
  if (!loaded.load_error().empty()) {
    Check(Read(file) == bytes);
    Check(loaded.Save() != 0);
    Check(Read(file) == bytes);
    return 0;
  }
  Check(loaded.Save() == 0);
  const std::string saved = Read(file);
  DeviceSettings again(file);
  Check(again.load_error().empty());
  Check(SameValues(loaded, again));
  Check(again.Save() == 0);
  Check(Read(file) == saved);
  return 0;
}

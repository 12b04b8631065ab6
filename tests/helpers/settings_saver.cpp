// Saves the settings file in DIR over and over, with a new DeviceId each time, until killed.
// Writes one line to its standard output once the first save is done.
#include <unistd.h>

#include <filesystem>

#include "settings/DeviceSettings.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quellmark::DeviceSettings settings(std::filesystem::path(argv[1]) / "qmComConfig");
  for (unsigned n = 1;; ++n) {
    settings.DeviceId = static_cast<std::uint16_t>(n);
    settings.tank_height = static_cast<std::uint16_t>(n * 7);
    settings.Save();
    if (n == 1 && ::write(STDOUT_FILENO, "r\n", 2) != 2) return 3;
  }
}

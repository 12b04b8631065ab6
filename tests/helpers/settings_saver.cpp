// Saves the settings file in DIR over and over, with a new DeviceId each time, until killed.
// Writes one line to its standard output once the first save is done. With "continue", it counts
// on from the DeviceId the file holds and also writes each DeviceId once its save is done, as a
// board's identifier is counted after the board took it.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "settings/DeviceSettings.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const bool count_on = argc == 3 && std::strcmp(argv[2], "continue") == 0;
  quellmark::DeviceSettings settings(std::filesystem::path(argv[1]) / "qmComConfig");
  const unsigned first = count_on ? settings.values().DeviceId + 1u : 1u;
  for (unsigned n = first;; ++n) {
    settings.Change([n](quellmark::DeviceValues& v) {
      v.DeviceId = static_cast<std::uint16_t>(n);
      v.tank_height = static_cast<std::uint16_t>(n * 7);
    });
    const bool saved = settings.Save() == 0;
    if (n == first && ::write(STDOUT_FILENO, "r\n", 2) != 2) return 3;
    if (count_on && saved) {
      const std::string line = "saved " + std::to_string(n) + "\n";
      if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return 3;
      }
    }
  }
}

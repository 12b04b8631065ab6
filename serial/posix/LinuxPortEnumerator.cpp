// The serial ports of a Linux machine, from udev: USB adapters, ACM devices and on-board UARTs
// that really exist. Virtual terminals and the placeholder 8250 ports that the kernel creates
// whether or not a UART is there are left out.
#include <libudev.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "serial/PortDiscovery.h"

namespace quellmark {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string Text(const char* s) {
  return s ? std::string(s) : std::string();
}

// A UART slot without hardware reports the port type 0 (unknown).
bool IsPlaceholderUart(udev_device* tty) {
  const char* type = udev_device_get_sysattr_value(tty, "type");
  return type != nullptr && std::string(type) == "0";
}

// The name the system knows for the device behind a tty: the USB product string, udev's model
// name, or the kind of port.
std::string DeviceDescription(udev_device* tty) {
  if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device")) {
    std::string product = Text(udev_device_get_sysattr_value(usb, "product"));
    if (!product.empty()) return product;
  }
  for (const char* key : {"ID_MODEL_FROM_DATABASE", "ID_MODEL"}) {
    std::string model = Text(udev_device_get_property_value(tty, key));
    if (!model.empty()) return model;
  }
  if (udev_device_get_parent_with_subsystem_devtype(tty, "pnp", nullptr)) {
    return "Communications Port";
  }
  return "Serial Port";
}

}  // namespace

std::int32_t EnumerateSerialPorts(std::vector<PortEntry>& entries) {
  std::unique_ptr<udev, UdevDeleter> context(udev_new());
  if (!context) return -1;
  std::unique_ptr<udev_enumerate, UdevDeleter> scan(udev_enumerate_new(context.get()));
  if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "tty") < 0 ||
      udev_enumerate_scan_devices(scan.get()) < 0) {
    return -1;
  }
  udev_list_entry* item = nullptr;
  udev_list_entry_foreach(item, udev_enumerate_get_list_entry(scan.get())) {
    std::unique_ptr<udev_device, UdevDeleter> tty(
        udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(item)));
    if (!tty) continue;
    const std::string node = Text(udev_device_get_devnode(tty.get()));
    // Terminals without a device behind them (consoles, ptmx) are no serial ports.
    if (node.rfind("/dev/", 0) != 0 || udev_device_get_parent(tty.get()) == nullptr ||
        IsPlaceholderUart(tty.get())) {
      continue;
    }
    const std::string name = node.substr(5);
    entries.push_back(MakePortEntry(DeviceDescription(tty.get()) + " (" + name + ")"));
  }
  return 0;
}

}  // namespace quellmark

namespace quellmark {

std::vector<PortPlace> ListPortPlaces() {
  std::vector<PortPlace> places;
  const char* folder = std::getenv(kPortPlacesVariable);
  const std::filesystem::path dir = folder && *folder ? folder : "/dev/serial/by-path";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    // Each link names the device at its place: the port name is the device's path under /dev.
    const auto target = std::filesystem::canonical(entry.path(), error);
    if (error) continue;
    const std::string path = target.string();
    if (path.rfind("/dev/", 0) != 0) continue;
    places.push_back({entry.path().filename().string(), path.substr(5)});
  }
  std::sort(places.begin(), places.end(),
            [](const PortPlace& a, const PortPlace& b) { return a.place < b.place; });
  return places;
}

}  // namespace quellmark

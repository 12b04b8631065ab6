// The ports of a Windows machine, from the device-setup API: every present device of the ports
// class with its friendly name, e.g. "USB Serial Port (COM3)".
#include <windows.h>
// clang-format off
#include <setupapi.h>
#include <devguid.h>
// clang-format on

#include <string>
#include <vector>

#include "serial/PortDiscovery.h"

namespace quellmark {
namespace {

std::string Narrow(const wchar_t* wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string utf8(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// A device's registry property as text (the first string of a list); empty when it has none.
std::string DeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD size = 0;
  if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, nullptr, 0, &size)) {
    return {};
  }
  while (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::vector<BYTE> buffer(size + 2 * sizeof(wchar_t), 0);
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr, buffer.data(), size,
                                          &size)) {
      return Narrow(reinterpret_cast<const wchar_t*>(buffer.data()));
    }
  }
  return {};
}

}  // namespace

std::vector<PortPlace> ListPortPlaces() {
  std::vector<PortPlace> places;
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return places;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    // The location path names the hub ports from the root down, whatever COM number it has.
    const std::string place = DeviceText(set, device, SPDRP_LOCATION_PATHS);
    const std::string port = PortNameFromText(DeviceText(set, device, SPDRP_FRIENDLYNAME));
    if (!place.empty() && !port.empty()) places.push_back({place, port});
  }
  SetupDiDestroyDeviceInfoList(set);
  return places;
}

std::int32_t EnumerateSerialPorts(std::vector<PortEntry>& entries) {
  const HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return -1;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    DWORD size = 0;
    // Asked without a buffer, the call reports the size it needs; success means no name.
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr, nullptr, 0,
                                          &size)) {
      continue;
    }
    std::vector<BYTE> buffer;
    bool read = false;
    while (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
      buffer.assign(size + sizeof(wchar_t), 0);  // zero-filled, room for a terminator
      if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                            buffer.data(), size, &size)) {
        read = true;
        break;
      }
    }
    if (!read) continue;
    entries.push_back(MakePortEntry(Narrow(reinterpret_cast<const wchar_t*>(buffer.data()))));
  }
  const DWORD last = GetLastError();
  const std::int32_t result = (last == 0 || last == ERROR_NO_MORE_ITEMS) ? 0 : -1;
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

}  // namespace quellmark

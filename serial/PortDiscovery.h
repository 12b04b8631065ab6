// The ports present, as the port list shows them: "NAME  FRIENDLY NAME (NAME)", and the bare
// port name cut back out of such a text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quellmark {

struct PortEntry {
  std::string text;  // port name, two spaces, friendly name
};

// Environment variable naming extra ports to list, for ports the system does not report as
// serial devices (a simulated board's pseudo-terminal): comma-separated port names, each
// optionally followed by "=" and a description, e.g. "pts/3=Simulated board".
inline constexpr const char* kExtraPortsVariable = "QUELLMARK_EXTRA_PORTS";
// Set to 1, the port list shows the extra ports only (a demo or a test on a machine with ports of
// its own, whose last entry would otherwise be selected).
inline constexpr const char* kOnlyExtraPortsVariable = "QUELLMARK_ONLY_EXTRA_PORTS";

// Appends the serial ports present, each with the friendly name the system knows for it. 0 when
// the enumeration ran to its end, -1 when the platform refused it. (One file per platform.)
std::int32_t EnumerateSerialPorts(std::vector<PortEntry>& entries);

// The text between the last "(" and the last ")"; empty when there is no such part.
std::string PortNameFromText(std::string_view text);

// The port a port box holds: the name in the parentheses of a list entry ("FRIENDLY (COM7)"), or
// a name typed as it is ("COM7", "ttyUSB0", "/dev/ttyUSB0" for ttyUSB0); empty when the box holds
// neither (nothing, or words without a port name).
std::string PortNameFromBox(std::string_view text);

// The list entry of a device with the given friendly name.
PortEntry MakePortEntry(std::string_view friendly_name);

// The extra ports of `spec` (the variable's format) whose device exists.
std::vector<PortEntry> ExtraPortEntries(std::string_view spec);

// The port combo box: items in its sorted order, the last one selected (-1 when empty).
struct PortList {
  std::vector<std::string> items;
  int selected = -1;

  std::string SelectedText() const {
    return selected >= 0 ? items[static_cast<std::size_t>(selected)] : std::string();
  }
};

PortList BuildPortList(const std::vector<PortEntry>& entries);

// Enumerates the ports and builds the list, as every refresh of the port list does.
PortList RefreshPortList();

// A port's physical place (the socket its USB adapter is plugged into), which stays when the
// adapter comes back under another name. On Linux the links of /dev/serial/by-path; the
// environment variable below points the lookup at another folder of such links (tests). (One
// file per platform; none where the system tells no places.)
inline constexpr const char* kPortPlacesVariable = "QUELLMARK_SERIAL_BY_PATH";
struct PortPlace {
  std::string place;  // "pci-0000:00:14.0-usb-0:1.2:1.0-port0"
  std::string port;   // the port there now: "ttyUSB3"
};
std::vector<PortPlace> ListPortPlaces();
// The port at `place` now; empty when nothing is plugged in there (or `place` is no place).
std::string PortAtPlace(const std::string& place);
// The place of `port`; empty when the system tells none.
std::string PlaceOfPort(const std::string& port);

// A port as the list names it ("ttyUSB0", "pts/3", "COM5"), or a socket ("socket 1-1.2" or its
// by-path link, kept as the place); a device path under /dev/ is taken too. False when nothing
// usable is left.
bool NormalisePortName(std::string& port);

}  // namespace quellmark

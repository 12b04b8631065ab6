/*
 * Builds the sorted, preselected text list for a port combo box and turns box text, typed names
 * and socket links back into bare port names. A refresh gathers entries from the system and from
 * an environment variable, gives both the same text shape, then sorts them. The name in the last
 * parentheses links the two directions: it is written into each extra entry and cut out again by
 * the same parser. Nothing is cached, so each place lookup scans a fresh listing.
 */
#include "serial/PortDiscovery.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "serial/SerialPort.h"

namespace quellmark {
namespace {

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The combo box keeps its items sorted without regard to case.
bool ComboOrder(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Lower(x) < Lower(y); });
}

}  // namespace

std::string PortNameFromText(std::string_view text) {
  const auto open = text.rfind('(');
  const auto close = text.rfind(')');
  // Signed offsets matter here: a missing ")" becomes -1, and a ")" before the last "(" also gives
  // a length of zero or less, so both return empty. In "Board (A) (COM3)" the last pair wins,
  // giving "COM3".
  const std::ptrdiff_t start = open == std::string_view::npos ? 0 : std::ptrdiff_t(open) + 1;
  const std::ptrdiff_t end = close == std::string_view::npos ? -1 : std::ptrdiff_t(close);
  if (end - start <= 0) return {};
  return std::string(
      text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string PortNameFromBox(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  if (text.find('(') != std::string_view::npos || text.find(')') != std::string_view::npos) {
    return PortNameFromText(text);
  }
  // Without parentheses, inner blanks mean words rather than a name, so "no port" gives empty.
  if (text.find_first_of(" \t") != std::string_view::npos) return {};
  std::string name(text);
  if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
  return name.empty() || name.front() == '/' ? std::string() : name;
}

PortEntry MakePortEntry(std::string_view friendly_name) {
  return {PortNameFromText(friendly_name) + "  " + std::string(friendly_name)};
}

// "pts/3=Simulated board" becomes "Simulated board (pts/3)", so the name can be parsed back out.
// Empty items are skipped, and the error-code overload makes a failed existence check skip the
// item instead of throwing.
std::vector<PortEntry> ExtraPortEntries(std::string_view spec) {
  std::vector<PortEntry> entries;
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    std::string_view item = spec.substr(0, comma);
    spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
    const auto eq = item.find('=');
    const std::string name(item.substr(0, eq));
    const std::string label(eq == std::string_view::npos ? "Extra port" : item.substr(eq + 1));
    std::error_code error;
    if (name.empty() || !std::filesystem::exists(DevicePathForPort(name), error)) continue;
    entries.push_back(MakePortEntry(label + " (" + name + ")"));
  }
  return entries;
}

PortList BuildPortList(const std::vector<PortEntry>& entries) {
  PortList list;
  for (const auto& e : entries) list.items.push_back(e.text);
  std::stable_sort(list.items.begin(), list.items.end(), ComboOrder);
  // Relies on the sort above and gives -1 for an empty list. Comparison is by character, so COM10
  // sorts before COM2 and COM2 is selected.
  list.selected = static_cast<int>(list.items.size()) - 1;
  return list;
}

PortList RefreshPortList() {
  std::vector<PortEntry> entries;
  const char* only_extra = std::getenv(kOnlyExtraPortsVariable);
  if (only_extra == nullptr || std::string_view(only_extra) != "1") {
    EnumerateSerialPorts(entries);  // a refused enumeration leaves the list as far as it got
  }
  if (const char* extra = std::getenv(kExtraPortsVariable)) {
    for (auto& e : ExtraPortEntries(extra)) entries.push_back(std::move(e));
  }
  return BuildPortList(entries);
}

}  // namespace quellmark

namespace quellmark {

std::string PortAtPlace(const std::string& place) {
  if (place.empty()) return {};
  for (const auto& p : ListPortPlaces()) {
    if (p.place == place) return p.port;
  }
  return {};
}

std::string PlaceOfPort(const std::string& port) {
  if (port.empty()) return {};
  for (const auto& p : ListPortPlaces()) {
    if (p.port == port) return p.place;
  }
  return {};
}

// Edits the name in place, even when it returns false. The by-path prefix must go before the plain
// "/dev/" one, which would otherwise leave "serial/by-path/" in front of the place.
bool NormalisePortName(std::string& port) {
  // A socket's link, or its name: the bench keeps the socket.
  if (port.rfind("/dev/serial/by-path/", 0) == 0) port.erase(0, 20);
  if (port.rfind("socket ", 0) == 0) port.erase(0, 7);
  if (port.rfind("/dev/", 0) == 0) port.erase(0, 5);
  return !port.empty() && port.front() != '/';
}

}  // namespace quellmark

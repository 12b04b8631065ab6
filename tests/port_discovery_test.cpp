/*
 * Checks how a port's name is found in display text and in a port box, how the sorted port list is
 * built, and which ports the system and the extra-port setting supply. The first three tests are
 * plain text tables and need no hardware. The extra-port test opens a pseudo-terminal so that a
 * device really exists. The last one looks at whatever serial devices the machine has, possibly
 * none.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "serial/PortDiscovery.h"
#include "support/Pty.h"

namespace quellmark {
namespace {

TEST(PortDiscoveryTest, PortNameFromText) {
  // The last pair of parentheses counts: "Adapter (Bus 2) (COM7)" gives COM7. With only a closing
  // one the name runs from the start of the text, and with no closing one, or a closing one before
  // the opening one, it is empty.
  const std::pair<const char*, const char*> cases[] = {
      {"USB Serial Port (COM3)", "COM3"},
      {"COM3  USB Serial Port (COM3)", "COM3"},
      {"Printer Port (LPT1)", "LPT1"},
      {"Adapter (Bus 2) (COM7)", "COM7"},
      {"No parentheses", ""},
      {"Open only (COM4", ""},
      {"Close only COM5) tail", "Close only COM5"},
      {"Backwards ) then (", ""},
      {"(COM12)", "COM12"},
      {"COM12", ""},
      {"()", ""},
      {"", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(PortNameFromText(text), name) << text;
}

// What a port box holds: a list entry gives the name in its parentheses; a name typed without
// them is the port itself.
TEST(PortDiscoveryTest, PortNameFromBox) {
  // A typed path counts only under /dev/, whose prefix is cut off, so /dev/pts/3 becomes pts/3 and
  // /tmp/ttyUSB0 gives nothing. Outer blanks are trimmed, but inner ones mean a description, not a
  // port.
  const std::pair<const char*, const char*> cases[] = {
      {"COM3  USB Serial Port (COM3)", "COM3"},
      {"(COM12)", "COM12"},
      {"COM7", "COM7"},
      {"  COM7 ", "COM7"},
      {"ttyUSB0", "ttyUSB0"},
      {"/dev/ttyUSB0", "ttyUSB0"},
      {"/dev/pts/3", "pts/3"},
      {"/tmp/ttyUSB0", ""},
      {"/dev/", ""},
      {"USB Serial Port", ""},
      {"()", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(PortNameFromBox(text), name) << text;
}

TEST(PortDiscoveryTest, ComboListIsSortedWithTheLastItemSelected) {
  struct Case {
    std::vector<const char*> friendly;  // in enumeration order
    std::vector<std::string> items;     // in combo order
    std::string selected_port;
  };
  // Sorting compares text, not port numbers, so COM10 comes before COM9 and COM9 is selected. A
  // device without a name keeps the two separating blanks in front.
  const Case cases[] = {
      {{"USB Serial Port (COM3)", "Communications Port (COM1)"},
       {"COM1  Communications Port (COM1)", "COM3  USB Serial Port (COM3)"},
       "COM3"},
      {{"Port (COM9)", "Port (COM10)"}, {"COM10  Port (COM10)", "COM9  Port (COM9)"}, "COM9"},
      {{"Printer Port (LPT1)", "Communications Port (COM1)"},
       {"COM1  Communications Port (COM1)", "LPT1  Printer Port (LPT1)"},
       "LPT1"},
      {{"Mystery device"}, {"  Mystery device"}, ""},
      {{"FT232R USB UART (ttyUSB1)", "ACM Modem (ttyACM0)", "ft232r (ttyUSB0)"},
       {"ttyACM0  ACM Modem (ttyACM0)", "ttyUSB0  ft232r (ttyUSB0)",
        "ttyUSB1  FT232R USB UART (ttyUSB1)"},
       "ttyUSB1"},
      {{}, {}, ""},
  };
  for (const auto& c : cases) {
    std::vector<PortEntry> entries;
    for (const char* f : c.friendly) entries.push_back(MakePortEntry(f));
    const PortList list = BuildPortList(entries);
    EXPECT_EQ(list.items, c.items);
    // An empty list selects -1, and its selected text must then yield an empty port name.
    EXPECT_EQ(list.selected, static_cast<int>(c.items.size()) - 1);
    EXPECT_EQ(PortNameFromText(list.SelectedText()), c.selected_port);
  }
}

TEST(PortDiscoveryTest, ExtraPortsAppearWhenTheirDeviceExists) {
  test::Pty pty;
  // Entries are separated by commas, with an optional description after "=". The missing devices
  // and the empty entry drop out, while the same port given twice stays twice, the second time
  // with the default description.
  const auto entries = ExtraPortEntries(pty.port_name() + "=Simulated board,ttyNOSUCH0," +
                                        "pts/99999,," + pty.port_name());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, pty.port_name() + "  Simulated board (" + pty.port_name() + ")");
  EXPECT_EQ(entries[1].text, pty.port_name() + "  Extra port (" + pty.port_name() + ")");
}

TEST(PortDiscoveryTest, EnumerationListsOnlyDevicesThatExist) {
  std::vector<PortEntry> entries;
  EXPECT_EQ(EnumerateSerialPorts(entries), 0);
  for (const auto& e : entries) {
    const std::string name = PortNameFromText(e.text);
    ASSERT_FALSE(name.empty()) << e.text;
    EXPECT_EQ(e.text.rfind(name + "  ", 0), 0u) << e.text;
    EXPECT_TRUE(std::filesystem::exists("/dev/" + name)) << e.text;
    EXPECT_EQ(name.rfind("tty", 0), 0u) << "only serial devices: " << e.text;
    EXPECT_NE(name, "tty0") << "virtual consoles are no serial ports";
    EXPECT_NE(name, "ptmx");
  }
}

}  // namespace
}  // namespace quellmark

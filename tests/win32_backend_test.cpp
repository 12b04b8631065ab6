// The Windows backends, run under Wine or on Windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "serial/CommSettings.h"
#include "serial/PortDiscovery.h"
#include "serial/SerialPort.h"
#include "serial/win32/Win32Comm.h"

namespace quellmark {
namespace {

TEST(Win32BackendTest, DeviceControlBlockChangesOnlyTheToolsSettings) {
  for (std::uint32_t driver : {0x00000000u, 0x000037FFu, 0xFFFFFFFFu, 0x00000300u}) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    SetDcbFlagWord(dcb, driver);
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.XonLim = 2048;
    ApplyLineSettings(dcb, 115200, 8, NOPARITY, ONESTOPBIT);
    EXPECT_EQ(DcbFlagWord(dcb), CommFlagWord(driver, 0)) << std::hex << driver;
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    // The named fields read back what the flag-word rule says.
    EXPECT_EQ(dcb.fBinary, 1u);
    EXPECT_EQ(dcb.fParity, 0u);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutxDsrFlow, 0u);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fDsrSensitivity, 0u);
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(dcb.fAbortOnError, 1u);
    EXPECT_EQ(dcb.fOutX, (driver >> 8) & 1) << "XON/XOFF as the driver had it";
    EXPECT_EQ(dcb.fInX, (driver >> 9) & 1);
    EXPECT_EQ(dcb.XonChar, 0x11);
    EXPECT_EQ(dcb.XonLim, 2048);
  }
}

TEST(Win32BackendTest, DevicePathsAndMissingPorts) {
  EXPECT_EQ(DevicePathForPort("COM3"), "\\\\.\\COM3");
  EXPECT_EQ(DevicePathForPort(""), "\\\\.\\");
  EXPECT_EQ(SerialPort::Open(DevicePathForPort("COM250"), 9600), nullptr);
  EXPECT_EQ(SerialPort::Open(DevicePathForPort(""), 9600), nullptr);
  // A port that is not there ends a job at once, with a word for why.
  EXPECT_EQ(PortUnusable("COM250"), "absent");
  EXPECT_EQ(PortUnusable(""), "no port chosen");
  // One that another program holds is told apart from one that is not there.
  const char* board = std::getenv("QUELLMARK_TEST_BOARD_PORT");
  if (board == nullptr || *board == '\0') return;
  EXPECT_EQ(PortUnusable(board), "") << "free: tried as ever";
  const auto held = SerialPort::Open(DevicePathForPort(board), 9600);
  ASSERT_NE(held, nullptr);
  if (SerialPort::Open(DevicePathForPort(board), 9600) != nullptr) {
    // Wine lets a second handle open a serial port; Windows refuses it.
    std::printf("[   NOTE   ] this system opens a port twice; a held port is not told here\n");
    return;
  }
  const std::string why = PortUnusable(board);
  EXPECT_TRUE(why.rfind("busy", 0) == 0 || why.rfind("access refused", 0) == 0) << why;
}

TEST(Win32BackendTest, EnumerationRunsToItsEnd) {
  std::vector<PortEntry> entries;
  EXPECT_EQ(EnumerateSerialPorts(entries), 0);
  for (const auto& e : entries) {
    const std::string name = PortNameFromText(e.text);
    EXPECT_EQ(e.text.rfind(name + "  ", 0), 0u) << e.text;
  }
  if (entries.empty()) {
    std::printf(
        "[   NOTE   ] the device-setup calls list no ports here; the entry logic is "
        "checked by the port-list tables\n");
  }
}

}  // namespace
}  // namespace quellmark

#include <gtest/gtest.h>

#include "serial/CommSettings.h"

namespace quellmark {
namespace {

TEST(CommSettingsTest, FlagWordKeepsOnlyWhatTheToolDoesNotSet) {
  struct Case {
    std::uint32_t driver;
    std::uint8_t parity;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {0x00000000, 0, 0x00004001},
      // CTS/DSR handshakes, DTR control, DSR sensitivity, RTS control all dropped; abort on
      // error set; XON/XOFF (0x0300), continue-on-XOFF (0x0080) and the error char (0x0400) kept.
      {0x000037FF, 0, 0x00004781},
      {0xFFFFFFFF, 0, 0xFFFFCF81},
      {0x00000300, 0, 0x00004301},
      {0x00000000, 2, 0x00004003},
      {0x00000002, 0, 0x00004001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CommFlagWord(c.driver, c.parity), c.expected) << std::hex << c.driver;
  }
}

}  // namespace
}  // namespace quellmark

/*
 * Checks the 21-byte command frames exchanged with a board, and how DeviceLink sends them, waits,
 * retries and reports failure. Expected replies come from Frame(), which computes the checksum on
 * its own, so a mistake in the encoder cannot hide in the expectations. The exchange tests queue
 * scripted answers on a FakePort, call the link, then compare results, outputs, recorded writes
 * and the fake clock. One queued answer serves one request, in order, so the queue has to match
 * the number of tries a call makes.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protocol/CommandFrame.h"
#include "serial/DeviceLink.h"
#include "support/FakePort.h"

namespace quellmark {
namespace {

using test::FakeClock;
using test::FakePort;

std::string Text(const CommandFrame::Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// A reply frame as a board would send it, built independently of the encoder.
std::string Frame(const std::string& body18) {
  // The sum covers the 18 bytes up to and including the last comma. A body of another length would
  // move the checksum away from offsets 18 and 19.
  unsigned sum = 0;
  for (unsigned char c : body18) sum += c;
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02X", sum % 256);
  return body18 + hex + "#";
}

TEST(CommandFrameTest, EncodesRequests) {
  struct Case {
    int command;
    int p1;
    int p2;
    const char* expected;
  };
  // The bytes of the all-zero frame add up to 947, and 947 - 3 * 256 = 179 = B3. Command 84 with
  // parameter 1 adds 8 + 4 + 1 = 13, which gives C0.
  const Case cases[] = {
      {0, 0, 0, "*ZKT,00,0000,0000,B3#"},
      {84, 0, 1, "*ZKT,84,0000,0001,C0#"},
      {80, 96, 0, nullptr},          // checked against Frame() below
      {123, 12345, 65535, nullptr},  // only the low digits travel
      {89, 0x12, 0x34, nullptr},
  };
  for (const auto& c : cases) {
    const auto text = Text(CommandFrame::Encode(static_cast<std::uint8_t>(c.command),
                                                static_cast<std::uint16_t>(c.p1),
                                                static_cast<std::uint16_t>(c.p2)));
    // The remainders match the field widths: 123, 12345 and 65535 become "23,2345,5535".
    char body[32];
    std::snprintf(body, sizeof body, "*ZKT,%02d,%04d,%04d,", c.command % 100, c.p1 % 10000,
                  c.p2 % 10000);
    EXPECT_EQ(text, c.expected ? std::string(c.expected) : Frame(body)) << c.command;
  }
  EXPECT_EQ(Text(CommandFrame::Encode(123, 12345, 0)).substr(5, 7), "23,2345");
}

TEST(CommandFrameTest, ChecksumBelowSixteenKeepsItsLeadingZero) {
  // Find a frame that sums to less than 16 modulo 256 and check its digits.
  bool found = false;
  // The all-zero frame sums to 947, so its ten digits must add at least 77 to pass 1024. They can
  // add at most 90, so only frames made almost entirely of high digits qualify. Parameter fields
  // overlap in p: 12345678 gives command 78, p1 3456 and p2 1234.
  for (unsigned p = 0; p < 100000000 && !found; p += 1111) {
    const auto frame = CommandFrame::Encode(static_cast<std::uint8_t>(p % 100),
                                            static_cast<std::uint16_t>(p / 100 % 10000),
                                            static_cast<std::uint16_t>(p / 10000));
    if (CommandFrame::Checksum(frame.data()) < 16) {
      found = true;
      // Offset 18 is the high hexadecimal digit; without the padding every later byte would move
      // one place forward.
      EXPECT_EQ(frame[18], '0');
      EXPECT_TRUE(CommandFrame::ChecksumMatches(frame.data()));
    }
  }
  EXPECT_TRUE(found);
}

class ExchangeTest : public ::testing::Test {
 protected:
  ExchangeTest()
      : link_(
            [this](const std::string& path, std::uint32_t) -> std::unique_ptr<SerialPort> {
              opened_path_ = path;
              auto port = std::make_unique<FakePort>(clock_);
              port_ = port.get();
              return port;
            },
            clock_) {
    // Opening belongs in the body: port_ is initialised to nullptr after link_, so a pointer
    // stored earlier by the opener would be overwritten.
    EXPECT_TRUE(link_.Open("ttyFAKE", 9600));
  }

  // Runs one exchange of command 84 and returns its result with the outputs.
  std::int32_t Exchange(std::vector<FakePort::Step> answer) {
    port_->AnswerNextRequest(std::move(answer));
    return link_.Exchange(84, 0, 1, command_, p1_, p2_);
  }

  // Must stay declared before link_, which receives it during construction and is destroyed first.
  FakeClock clock_;
  DeviceLink link_;
  // Not owned. The link holds the port, so this pointer is good only while the link stays open.
  FakePort* port_ = nullptr;
  std::string opened_path_;
  // The three output fields start at values that plain digits cannot produce: two digits reach 99
  // and four reach 9999, while 0xEE is 238 and 0xEEEE is 61166. An untouched output is thus
  // distinct from a decoded zero.
  std::uint8_t command_ = 0xEE;
  std::uint16_t p1_ = 0xEEEE;
  std::uint16_t p2_ = 0xEEEE;
};

TEST_F(ExchangeTest, PurgesThenWritesTheRequest) {
  EXPECT_EQ(Exchange({{0, Frame("*ZKT,84,0000,0007,")}}), 0);
  EXPECT_EQ(opened_path_, DevicePathForPort("ttyFAKE"));
  EXPECT_EQ(port_->purges, 1);
  ASSERT_EQ(port_->writes.size(), 1u);
  EXPECT_EQ(port_->writes[0], "*ZKT,84,0000,0001,C0#");
  EXPECT_EQ(command_, 84);
  EXPECT_EQ(p1_, 0);
  EXPECT_EQ(p2_, 7);
}

TEST_F(ExchangeTest, ReceiveRules) {
  const std::string good = Frame("*ZKT,84,0002,0305,");
  std::string bad_sum = good;
  // The good frame sums to 969, which is C9 modulo 256; this turns it into C0, still well-formed
  // hexadecimal but the wrong sum.
  bad_sum[19] = bad_sum[19] == '0' ? '1' : '0';
  std::string lower_hex = Frame("*ZKT,84,0000,0010,");  // checksum with a letter digit
  for (auto& c : lower_hex) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  // Twenty bytes without "*" still verify against their own sum.
  const std::string no_star = Frame("xZKT,84,0002,0305,");
  struct Case {
    const char* name;
    std::string bytes;
    int result;
  };
  const Case cases[] = {
      {"plain reply", good, 0},
      {"noise before the reply", "\r\n#junk*ZK" + good, 0},
      {"twenty bytes without a star", no_star, 0},
      {"21st byte not '#', '#' later", good.substr(0, 20) + "xyz#", 0},
      {"other tag and separators", Frame("*ABC;84;0002;0305;"), 0},
      {"checksum mismatch, '#' again", bad_sum + "#", -1},
      {"checksum mismatch, then a new frame", bad_sum + good, 0},
      {"lowercase hexadecimal", lower_hex, -1},
      {"endless garbage", std::string(5000, 'A'), -1},
      {"endless stars", std::string(5000, '*'), -1},
      {"nothing", "", -1},
  };
  for (const auto& c : cases) {
    // Earlier successful cases leave decoded values behind, so both outputs checked after a
    // failure are reset first.
    command_ = 0xEE;
    p2_ = 0xEEEE;
    EXPECT_EQ(Exchange({{0, c.bytes}}), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(command_, 84) << c.name;
      EXPECT_EQ(p1_, 2) << c.name;
      EXPECT_EQ(p2_, 305) << c.name;
    } else {
      EXPECT_EQ(command_, 0xEE) << c.name << ": outputs untouched";
      EXPECT_EQ(p2_, 0xEEEE) << c.name << ": outputs untouched";
    }
  }
}

TEST_F(ExchangeTest, NonDigitsDecodeByTheirCodes) {
  // A space contributes ' ' - '0' = -16 to its digit.
  EXPECT_EQ(Exchange({{0, Frame("*ZKT,84,0000,00 5,")}}), 0);
  // The digits 0, 0, -16 and 5 combine to -155, which wraps to 65381 in sixteen bits.
  EXPECT_EQ(p2_, static_cast<std::uint16_t>((0 * 10 - 16) * 10 + 5));
}

TEST_F(ExchangeTest, DeadlineCountsFromTheWriteAcrossTheTickWrap) {
  const std::uint32_t before = clock_.now;
  // Each byte takes 1 ms: a reply starting 490 ms after the request is still incomplete at the
  // deadline, one starting at 470 ms is complete in time. The tick wraps past zero on the way.
  EXPECT_EQ(Exchange({{490, Frame("*ZKT,84,0000,0001,")}}), -1);
  // The 21 bytes end near 491 ms here and near 511 ms above, so the two calls bracket the
  // deadline.
  EXPECT_EQ(Exchange({{470, Frame("*ZKT,84,0000,0001,")}}), 0);
  EXPECT_LT(clock_.now, before) << "the fake tick should have wrapped";
}

TEST_F(ExchangeTest, SilentBoardGivesUpAfterTheSecondEmptyRead) {
  const std::uint32_t start = clock_.now;
  EXPECT_EQ(Exchange({}), -1);
  EXPECT_EQ(port_->reads, 2);
  EXPECT_EQ(clock_.now - start, 2 * SerialPort::ReadByteTimeoutMs());
}

TEST_F(ExchangeTest, PingQueryAndSendCommandResults) {
  const std::string ping_ok = Frame("*ZKT,00,0000,0000,");
  port_->AnswerNextRequest({{0, ping_ok}});
  EXPECT_EQ(link_.Ping(), 0);
  port_->AnswerNextRequest({{0, Frame("*ZKT,00,0001,0000,")}});
  // A matching command is not enough for a ping: the nonzero first parameter alone makes it -3.
  EXPECT_EQ(link_.Ping(), -3);
  port_->AnswerNextRequest({{0, Frame("*ZKT,01,0000,0000,")}});
  EXPECT_EQ(link_.Ping(), -3);
  EXPECT_EQ(link_.Ping(), -1);
  EXPECT_EQ(port_->writes.size(), 4u) << "a ping is never repeated";

  // SendCommand: two silent tries then another command -> -2; the reverse order -> -1.
  port_->writes.clear();
  // An empty answer stands for a silent try. The result is that of the third and last try,
  // whatever the earlier ones gave.
  port_->AnswerNextRequest({});
  port_->AnswerNextRequest({});
  port_->AnswerNextRequest({{0, Frame("*ZKT,81,0014,0000,")}});
  EXPECT_EQ(link_.SendCommand(80, 96, 0), -2);
  EXPECT_EQ(port_->writes.size(), 3u);
  port_->AnswerNextRequest({{0, Frame("*ZKT,81,0014,0000,")}});
  port_->AnswerNextRequest({});
  port_->AnswerNextRequest({});
  EXPECT_EQ(link_.SendCommand(80, 96, 0), -1);
  // Only two answers are queued because the matching echo on the second try ends the retries.
  port_->AnswerNextRequest({});
  port_->AnswerNextRequest({{0, Frame("*ZKT,80,9999,9999,")}});
  EXPECT_EQ(link_.SendCommand(80, 96, 0), 0) << "the echo's parameters do not matter";

  // Query: the only valid reply carries command 85; its second parameter is still delivered.
  std::uint16_t value = 0;
  port_->AnswerNextRequest({});
  port_->AnswerNextRequest({{0, Frame("*ZKT,85,0000,0042,")}});
  port_->AnswerNextRequest({});
  // The silent last try decides the result, yet the value from the second try stays in place.
  EXPECT_EQ(link_.Query(2, value), -1);
  EXPECT_EQ(value, 42);
  port_->AnswerNextRequest({{0, Frame("*ZKT,85,0000,0043,")}});
  port_->AnswerNextRequest({{0, Frame("*ZKT,85,0000,0044,")}});
  port_->AnswerNextRequest({{0, Frame("*ZKT,85,0000,0045,")}});
  EXPECT_EQ(link_.Query(2, value), -2);
  EXPECT_EQ(value, 45);
  port_->writes.clear();
  port_->AnswerNextRequest({{0, Frame("*ZKT,84,0002,0017,")}});
  EXPECT_EQ(link_.Query(2, value), 0);
  EXPECT_EQ(value, 17);
  // Exactly one write shows that a valid first reply stops the retries.
  EXPECT_EQ(port_->writes, std::vector<std::string>{"*ZKT,84,0002,0001,C2#"});
}

TEST(DeviceLinkTest, OpenAndCloseStates) {
  FakeClock clock;
  // The opener captures these locals by reference, so they are declared ahead of the link that
  // keeps it.
  std::vector<std::pair<std::string, std::uint32_t>> opens;
  bool refuse = false;
  DeviceLink link(
      [&](const std::string& path, std::uint32_t rate) -> std::unique_ptr<SerialPort> {
        opens.emplace_back(path, rate);
        if (refuse) return nullptr;
        auto port = std::make_unique<FakePort>(clock);
        port->baud_rate = rate;
        return port;
      },
      clock);
  EXPECT_EQ(link.Close(), 0) << "closing a closed link";
  EXPECT_FALSE(link.is_open);

  refuse = true;
  EXPECT_FALSE(link.Open("", 9600));
  // Even an empty name reaches the opener; the refusal comes from its null port.
  EXPECT_EQ(opens.back().first, DevicePathForPort(""));
  EXPECT_FALSE(link.is_open);
  EXPECT_EQ(link.port, nullptr);

  refuse = false;
  ASSERT_TRUE(link.Open("pts/3", 115200));
  EXPECT_EQ(opens.back(), std::make_pair(DevicePathForPort("pts/3"), 115200u));
  SerialPort* first = link.port.get();
  EXPECT_FALSE(link.Open("pts/3", 9600)) << "an open link refuses a second open";
  EXPECT_EQ(link.port.get(), first);
  EXPECT_EQ(link.port->baud_rate, 115200u);
  // Still two: the refused second open never called the opener, so the existing port was not
  // disturbed.
  EXPECT_EQ(opens.size(), 2u);

  EXPECT_EQ(link.Close(), 0);
  EXPECT_FALSE(link.is_open);
  EXPECT_EQ(link.port, nullptr);
}

}  // namespace
}  // namespace quellmark

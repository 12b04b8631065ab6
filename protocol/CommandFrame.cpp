/*
 * Builds and reads the fixed-layout command frame. Encode puts digits, commas and checksum in
 * their places; FrameCollector gathers a reply byte by byte until its checksum matches and Decode
 * can read it. Sending and receiving share one Checksum, so both cover the same 18 bytes.
 */
#include "protocol/CommandFrame.h"

namespace quellmark {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Keeps the lowest decimal digit, so PutParam turns 1234 into the quotients 1, 12, 123 and 1234
// and writes "1234"; 12345 would travel as "2345".
std::uint8_t Digit(unsigned value) {
  return static_cast<std::uint8_t>('0' + value % 10);
}

unsigned DigitValue(std::uint8_t byte) {
  return static_cast<unsigned>(byte) - '0';
}

void PutParam(std::uint8_t* at, std::uint16_t value) {
  at[0] = Digit(value / 1000);
  at[1] = Digit(value / 100);
  at[2] = Digit(value / 10);
  at[3] = Digit(value);
}

std::uint16_t GetParam(const std::uint8_t* at) {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) value = value * 10 + DigitValue(at[i]);
  return static_cast<std::uint16_t>(value);
}

}  // namespace

CommandFrame::Bytes CommandFrame::Encode(std::uint8_t command, std::uint16_t param1,
                                         std::uint16_t param2) {
  Bytes f{'*', 'Z', 'K', 'T', ','};
  f[5] = Digit(command / 10);
  f[6] = Digit(command);
  f[7] = ',';
  PutParam(&f[8], param1);
  f[12] = ',';
  PutParam(&f[13], param2);
  f[17] = ',';
  // Summed only now, because the digits and commas before byte 18 must all be in place.
  const std::uint8_t sum = Checksum(f.data());
  f[18] = static_cast<std::uint8_t>(kHexDigits[sum >> 4]);
  f[19] = static_cast<std::uint8_t>(kHexDigits[sum & 0x0F]);
  f[20] = kEnd;
  return f;
}

std::uint8_t CommandFrame::Checksum(const std::uint8_t* bytes) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kSummedLength; ++i) sum += bytes[i];
  return static_cast<std::uint8_t>(sum);
}

bool CommandFrame::ChecksumMatches(const std::uint8_t* body) {
  const std::uint8_t sum = Checksum(body);
  return body[18] == static_cast<std::uint8_t>(kHexDigits[sum >> 4]) &&
         body[19] == static_cast<std::uint8_t>(kHexDigits[sum & 0x0F]);
}

CommandFrame::Fields CommandFrame::Decode(const std::uint8_t* body) {
  Fields fields;
  fields.command = static_cast<std::uint8_t>(DigitValue(body[5]) * 10 + DigitValue(body[6]));
  fields.param1 = GetParam(&body[8]);
  fields.param2 = GetParam(&body[13]);
  return fields;
}

std::optional<CommandFrame::Fields> FrameCollector::Feed(std::uint8_t byte) {
  // Tested first, so a frame cut short is dropped as soon as the next one begins.
  if (byte == CommandFrame::kStart) {
    body_[0] = byte;
    index_ = 1;
  } else if (index_ < CommandFrame::kBodyLength) {
    body_[index_++] = byte;
  } else if (byte == CommandFrame::kEnd && CommandFrame::ChecksumMatches(body_.data())) {
    // index_ stays at 20, so body() keeps the accepted frame until the next start byte.
    return CommandFrame::Decode(body_.data());
  }
  return std::nullopt;
}

}  // namespace quellmark

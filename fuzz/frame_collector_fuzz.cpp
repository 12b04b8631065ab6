// The reply collector of the command frames, fed arbitrary byte streams. Beyond not crashing: a
// frame it accepts carries a matching checksum and, where its fields are plain digits with the
// usual tag and separators, is exactly the frame that encoding its values gives; and any frame the
// tool encodes is accepted whole, whatever came before it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/CommandFrame.h"

using quellmark::CommandFrame;
using quellmark::FrameCollector;

namespace {

bool IsPlainFrame(const std::uint8_t* body) {
  static constexpr char kShape[] = "*ZKT,dd,dddd,dddd,";
  for (std::size_t i = 0; i < 18; ++i) {
    const bool digit = body[i] >= '0' && body[i] <= '9';
    if (kShape[i] == 'd' ? !digit : body[i] != static_cast<std::uint8_t>(kShape[i])) return false;
  }
  return true;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FrameCollector collector;
  for (std::size_t i = 0; i < size; ++i) {
    const auto frame = collector.Feed(data[i]);
    if (!frame) continue;
    const std::uint8_t* body = collector.body().data();
    Check(data[i] == CommandFrame::kEnd);
    Check(CommandFrame::ChecksumMatches(body));
    if (IsPlainFrame(body)) {
      const auto again = CommandFrame::Encode(frame->command, frame->param1, frame->param2);
      Check(std::memcmp(again.data(), body, CommandFrame::kBodyLength) == 0);
    }
  }
  // A frame of the tool's own, after whatever the stream left behind, is taken whole.
  if (size >= 5) {
    const std::uint8_t command = data[0];
    const auto p1 = static_cast<std::uint16_t>(data[1] | data[2] << 8);
    const auto p2 = static_cast<std::uint16_t>(data[3] | data[4] << 8);
    const auto bytes = CommandFrame::Encode(command, p1, p2);
    std::optional<CommandFrame::Fields> got;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      got = collector.Feed(bytes[i]);
      Check(!got || i + 1 == bytes.size());
    }
    Check(got && got->command == command % 100 && got->param1 == p1 % 10000 &&
          got->param2 == p2 % 10000);
  }
  return 0;
}

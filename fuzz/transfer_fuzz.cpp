// The boot-loader side of the firmware transfer: a port that answers the boot request and every
// packet with bytes and silences the fuzzer chooses. Beyond not crashing: the transfer ends, with
// one of its codes, within a bounded number of calls; every packet sent is well-formed and carries
// the block it should; no more blocks count as acknowledged than the image has.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/FirmwareUploader.h"

using namespace quellmark;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Answers from the fuzzer's bytes: each read takes one; 0xFE stands for a read that times out.
class FuzzPort final : public SerialPort {
 public:
  FuzzPort(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void Purge() override {}
  bool Write(const std::uint8_t* bytes, std::size_t n) override {
    writes.emplace_back(reinterpret_cast<const char*>(bytes), n);
    return true;
  }
  bool ReadByte(std::uint8_t& out) override {
    if (at_ >= size_) return false;
    const std::uint8_t b = data_[at_++];
    if (b == 0xFE) return false;
    out = b;
    return true;
  }
  std::vector<std::string> writes;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the image's size in blocks (0..7), the second the boot request's.
  const std::size_t blocks = data[0] % 8;
  const std::size_t request = data[1] % 8;
  // One uploader for every input: its 128 KiB buffer is not made anew each time.
  static FirmwareUploader& uploader = *new FirmwareUploader;
  uploader.blocks_acked = 0;
  uploader.block_count = static_cast<std::int32_t>(blocks);
  uploader.image_length = static_cast<std::int32_t>(blocks * xfer::kBlockBytes);
  for (std::size_t i = 0; i < blocks * xfer::kBlockBytes; ++i) {
    uploader.image[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  uploader.boot_request_length = static_cast<std::int32_t>(request);
  std::unique_ptr<SerialPort> port = std::make_unique<FuzzPort>(data + 2, size - 2);
  auto* fuzz_port = static_cast<FuzzPort*>(port.get());
  uploader.link_port = &port;

  const std::int32_t start = uploader.StartTransfer();
  Check(start == 0 || start == -1);
  Check(fuzz_port->writes.size() <= 5);
  if (start != 0) return 0;
  std::size_t calls = 0;
  std::int32_t result = 0;
  while ((result = uploader.SendNextBlock()) == 0) {
    Check(++calls <= blocks);
    Check(uploader.blocks_acked <= static_cast<std::int32_t>(blocks));
  }
  Check(result == 1 || result == -1);
  Check(result != 1 || uploader.blocks_acked == static_cast<std::int32_t>(blocks));
  // Every packet: SOH, number and complement, the image's bytes for its block, their sum.
  for (const auto& w : fuzz_port->writes) {
    if (w.size() != xfer::kPacketBytes) continue;
    const auto number = static_cast<std::uint8_t>(w[1]);
    Check(static_cast<std::uint8_t>(w[0]) == xfer::kSoh);
    Check(static_cast<std::uint8_t>(w[2]) == static_cast<std::uint8_t>(255 - number));
    const std::size_t block = number - 1u;  // fewer than 255 blocks here
    Check(block < blocks);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < xfer::kBlockBytes; ++i) {
      const auto b = static_cast<std::uint8_t>(w[3 + i]);
      Check(b == uploader.image[block * xfer::kBlockBytes + i]);
      sum = static_cast<std::uint8_t>(sum + b);
    }
    Check(static_cast<std::uint8_t>(w[xfer::kPacketBytes - 1]) == sum);
  }
  return 0;
}

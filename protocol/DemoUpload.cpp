#include "protocol/DemoUpload.h"

#include <fstream>

#include "firmware/FirmwareUploader.h"

namespace quellmark {
namespace {

constexpr int kCopies = 3;
constexpr std::uint32_t kPauseAfterUnlockMs = 500;
constexpr std::uint32_t kPauseAfterPacketMs = 50;
constexpr std::uint32_t kPauseAfterEotMs = 100;

}  // namespace

std::int32_t RunDemoUpload(SerialPort& port, const std::filesystem::path& image_file,
                           StopRequest& pauses) {
  std::uint8_t ignored = 0;
  port.ReadByte(ignored);
  port.Purge();
  port.Write(reinterpret_cast<const std::uint8_t*>(kDemoUnlockText), sizeof kDemoUnlockText - 1);
  pauses.Pause(kPauseAfterUnlockMs);

  std::ifstream in(image_file, std::ios::binary);
  for (std::int64_t n = 0; in; ++n) {
    std::uint8_t data[xfer::kBlockBytes];
    in.read(reinterpret_cast<char*>(data), sizeof data);
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    // A final partial block is padded, so that every byte of the file is sent.
    std::fill(data + got, data + sizeof data, xfer::kPadByte);
    std::uint8_t packet[xfer::kPacketBytes];
    xfer::BuildPacket(packet, xfer::BlockNumber(n), data);
    for (int copy = 0; copy < kCopies; ++copy) {
      port.Purge();
      port.Write(packet, sizeof packet);
      pauses.Pause(kPauseAfterPacketMs);
    }
  }
  port.Purge();
  port.Write(&xfer::kEot, 1);
  pauses.Pause(kPauseAfterEotMs);
  return 1;
}

bool StartDemoUpload(DeviceLink& link, const std::string& port_name, bool job_running,
                     const std::filesystem::path& image_file, StopRequest& pauses) {
  if (job_running || !link.Open(port_name, kDemoRate)) return false;
  RunDemoUpload(*link.port, image_file, pauses);
  link.Close();
  return true;
}

}  // namespace quellmark

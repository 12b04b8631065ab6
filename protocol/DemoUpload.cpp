/*
 * Sends a firmware image blind: unlock text, padded packets in threes, then the end byte, with
 * timed pauses in place of answers. StartDemoUpload opens the link, hands its port to
 * RunDemoUpload and closes it again. The result says that the sequence ran, not that a board took
 * the image.
 */
#include "protocol/DemoUpload.h"

#include <algorithm>

#include "firmware/FirmwareUploader.h"
#include "settings/FileAccess.h"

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
  // sizeof counts the terminating zero, which must not go out: 7 - 1 = 6 bytes.
  port.Write(reinterpret_cast<const std::uint8_t*>(kDemoUnlockText), sizeof kDemoUnlockText - 1);
  pauses.Pause(kPauseAfterUnlockMs);

  // Only a regular file no larger than the update's image buffer is sent; otherwise no packet is.
  const FileRead image = ReadRegularFile(image_file, FirmwareUploader::kImageCapacity);
  const std::string_view bytes = image.ok() ? std::string_view(image.bytes) : std::string_view();
  // An empty or unreadable image gives no turn of this loop, and a size that is an exact multiple
  // of kBlockBytes gives no extra padded packet.
  for (std::int64_t n = 0; static_cast<std::size_t>(n) * xfer::kBlockBytes < bytes.size(); ++n) {
    std::uint8_t data[xfer::kBlockBytes];
    const auto chunk = bytes.substr(static_cast<std::size_t>(n) * xfer::kBlockBytes, sizeof data);
    std::copy(chunk.begin(), chunk.end(), data);
    // A final partial block is padded, so that every byte of the file is sent.
    std::fill(data + chunk.size(), data + sizeof data, xfer::kPadByte);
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
  // The running job is tested first, so that Open does not touch its link.
  if (job_running || !link.Open(port_name, kDemoRate)) return false;
  RunDemoUpload(*link.port, image_file, pauses);
  link.Close();
  return true;
}

}  // namespace quellmark

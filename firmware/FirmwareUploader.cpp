#include "firmware/FirmwareUploader.h"

#include <algorithm>

#include "settings/FileAccess.h"

namespace quellmark {
namespace {

constexpr int kHandshakeAttempts = 5;
constexpr int kPacketTries = 3;

// Reads a whole regular file of at most `capacity` bytes. False, with `error` naming the file
// and the reason, when it cannot be read or is larger; `size` receives the file's size whenever it
// could be measured.
bool ReadSmallFile(const std::filesystem::path& file, std::size_t capacity,
                   std::vector<std::uint8_t>& bytes, std::uint64_t& size, std::string& error) {
  const FileRead read = ReadRegularFile(file, capacity);
  size = read.size;
  if (!read.ok()) {
    error = file.string() + ": " + read.error;
    return false;
  }
  bytes.assign(read.bytes.begin(), read.bytes.end());
  return true;
}

}  // namespace

void xfer::BuildPacket(std::uint8_t* packet, std::uint8_t number, const std::uint8_t* data) {
  packet[0] = kSoh;
  packet[1] = number;
  packet[2] = static_cast<std::uint8_t>(255 - number);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    packet[3 + i] = data[i];
    sum = static_cast<std::uint8_t>(sum + data[i]);
  }
  packet[kPacketBytes - 1] = sum;
}

FirmwareUploader::FirmwareUploader()
    : image(kImageCapacity, 0), boot_request(kBootRequestCapacity, 0) {}

std::int32_t FirmwareUploader::LoadFiles(const std::string& image_path,
                                         const std::filesystem::path& boot_request_path) {
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
  // Until an image is loaded there is nothing to transfer.
  block_count = 0;
  image_length = 0;
  blocks_acked = 0;
  load_error.clear();
  if (!ReadSmallFile(boot_request_path, kBootRequestCapacity, bytes, size, load_error)) return -1;
  std::copy(bytes.begin(), bytes.end(), boot_request.begin());
  boot_request_length = static_cast<std::int32_t>(size);

  // A firmware image cut to the buffer would put half a firmware into a board: refused.
  if (!ReadSmallFile(image_path, kImageCapacity, bytes, size, load_error)) return -2;
  if (size == 0) load_error = image_path + ": the file is empty";
  std::fill(image.begin(), image.end(), xfer::kPadByte);
  std::copy(bytes.begin(), bytes.end(), image.begin());
  image_length = static_cast<std::int32_t>(size);
  blocks_acked = 0;
  // Every byte of the file is sent: a final partial block goes out padded.
  block_count = static_cast<std::int32_t>((size + xfer::kBlockBytes - 1) / xfer::kBlockBytes);
  return 0;
}

std::int32_t FirmwareUploader::StartTransfer() {
  blocks_acked = 0;
  next_block = 0;
  SerialPort* port = Port();
  if (port) port->Purge();
  for (int attempt = 0; attempt < kHandshakeAttempts && !Aborted(); ++attempt) {
    port = Port();
    if (!port) continue;
    if (port->lost()) return -1;
    port->Purge();  // also drops an answer that came too late for the attempt before
    if (!port->Write(boot_request.data(), static_cast<std::size_t>(boot_request_length))) continue;
    std::uint8_t answer = 0;
    if (port->ReadByte(answer) && answer == xfer::kNak) return 0;
  }
  return -1;
}

std::int32_t FirmwareUploader::SendNextBlock() {
  if (blocks_acked >= block_count) {
    SerialPort* port = Port();
    if (!port || Aborted()) return -1;
    port->Purge();
    port->Write(&xfer::kEot, 1);
    std::uint8_t answer = 0;
    return port->ReadByte(answer) && answer == xfer::kAck ? 1 : -1;
  }

  std::uint8_t packet[xfer::kPacketBytes];
  xfer::BuildPacket(packet, xfer::BlockNumber(blocks_acked), &image[next_block]);
  next_block += xfer::kBlockBytes;
  for (int attempt = 0; attempt < kPacketTries && !Aborted(); ++attempt) {
    SerialPort* port = Port();
    if (!port) continue;
    if (port->lost()) return -1;
    port->Purge();
    port->Write(packet, sizeof packet);  // a lost packet shows as a missing answer
    std::uint8_t answer = 0;
    if (!port->ReadByte(answer)) continue;
    if (answer == xfer::kAck) {
      ++blocks_acked;
      return 0;
    }
    if (answer == xfer::kCan) return -1;
  }
  return -1;
}

std::int32_t LoadProgramFile(const std::filesystem::path& file, std::uint32_t& program_length) {
  program_length = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
  std::string error;
  const bool loaded = ReadSmallFile(file, FirmwareUploader::kImageCapacity, bytes, size, error);
  program_length = static_cast<std::uint32_t>(size);
  return loaded ? 0 : -1;
}

}  // namespace quellmark

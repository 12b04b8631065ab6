// The firmware image and the boot request, and their transfer to a board's boot loader in
// 132-byte stop-and-wait packets: SOH, block number (1..255, then 1 again), its complement, 128
// image bytes, the 8-bit sum of those bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "serial/SerialPort.h"

namespace quellmark {

inline constexpr const char* kBootRequestFileName = "Zkeb.dll";
inline constexpr const char* kProgramFileName = "zktm.dll";

namespace xfer {
inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::size_t kBlockBytes = 128;
inline constexpr std::size_t kPacketBytes = 132;
// Bytes of a final, partial block beyond the end of the image: the value of erased flash.
inline constexpr std::uint8_t kPadByte = 0xFF;

// The block number of packet n (counted from 0): 1..255, then 1 again; never 0.
inline std::uint8_t BlockNumber(std::int64_t n) { return static_cast<std::uint8_t>(n % 255 + 1); }
// Builds a packet around the 128 bytes at `data`.
void BuildPacket(std::uint8_t* packet, std::uint8_t number, const std::uint8_t* data);
}  // namespace xfer

class FirmwareUploader {
 public:
  static constexpr std::size_t kImageCapacity = 131072;
  static constexpr std::size_t kBootRequestCapacity = 100;

  FirmwareUploader();

  // Loads the boot request (`boot_request_path`, normally Zkeb.dll in the working directory) and
  // the image. 0 when both were loaded; -1 when the boot request cannot be opened or is larger
  // than its buffer (nothing loaded); -2 when the image cannot be opened or is larger than its
  // buffer (the boot request stays loaded). An image whose size is not a multiple of 128 ends
  // with a block padded with 0xFF. Only regular files are read.
  std::int32_t LoadFiles(const std::string& image_path,
                         const std::filesystem::path& boot_request_path = kBootRequestFileName);

  // Sends the boot request up to five times until the boot loader answers NAK: 0, or -1.
  std::int32_t StartTransfer();
  // Sends the next block (0 when acknowledged) or, after the last, EOT (1 when acknowledged);
  // -1 when the transfer failed.
  std::int32_t SendNextBlock();

  // Transfers give up as soon as `flag` is raised (the job is being stopped).
  void SetAbortFlag(const std::atomic<bool>* flag) { abort_ = flag; }

  // True when an image of at least one block is loaded: only then may a transfer begin.
  bool image_loaded() const { return block_count > 0; }
  // Why the last LoadFiles loaded no image (the file and the reason); empty after a good load.
  std::string load_error;

  std::vector<std::uint8_t> image;  // kImageCapacity bytes
  std::int32_t image_length = 0;
  std::vector<std::uint8_t> boot_request;  // kBootRequestCapacity bytes
  std::int32_t boot_request_length = 0;
  // The device link's port field: the port the transfer runs on at each moment.
  std::unique_ptr<SerialPort>* link_port = nullptr;
  std::int32_t blocks_acked = 0;
  std::int32_t block_count = 0;
  std::size_t next_block = 0;  // offset in `image`

 private:
  SerialPort* Port() const { return link_port ? link_port->get() : nullptr; }
  bool Aborted() const { return abort_ != nullptr && abort_->load(); }

  const std::atomic<bool>* abort_ = nullptr;
};

// Reads the program file (zktm.dll), of which only the size matters. 0 when the whole file was
// read; -1 when it cannot be opened or read, or is larger than 131072 bytes. `program_length`
// receives the file's size whenever it could be measured, else 0.
std::int32_t LoadProgramFile(const std::filesystem::path& file, std::uint32_t& program_length);

}  // namespace quellmark

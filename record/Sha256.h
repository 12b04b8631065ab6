// SHA-256 of a firmware image, for the production record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quellmark {

class Sha256 {
 public:
  Sha256();
  void Update(const std::uint8_t* data, std::size_t n);
  // The digest; the object is spent afterwards.
  std::array<std::uint8_t, 32> Finish();

  // The digest of `n` bytes as 64 lower-case hexadecimal digits.
  static std::string Hex(const std::uint8_t* data, std::size_t n);

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;
};

}  // namespace quellmark

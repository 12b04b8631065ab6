/*
 * Claims a randomly named directory under the system's temporary path and hands out paths inside
 * it, valid only while the object lives.
 */
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace quellmark::test {

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    std::mt19937_64 rng(seed());
    const auto base = std::filesystem::temp_directory_path();
    // False means the name already exists, so another number is drawn; other failures throw.
    do {
      path_ = base / ("quellmark-" + std::to_string(rng() % 1000000000000ULL));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ignored;
    // Entries cannot be deleted from a directory a test left read-only, so the owner's rights come
    // back first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quellmark::test

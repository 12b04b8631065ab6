#include "settings/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace quellmark {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void SyncDirectory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// Rewrites an existing file where it stands: not proof against a crash in the middle, but it
// keeps the file itself (owner, mode, links to it) where no new file can replace it.
bool RewriteInPlace(const std::filesystem::path& file, std::string_view contents,
                    std::string* error) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return Fail(error, std::strerror(errno));
  bool ok = WriteAll(fd, contents) &&
            ::ftruncate(fd, static_cast<off_t>(contents.size())) == 0 && ::fsync(fd) == 0;
  const int write_error = errno;
  ok = (::close(fd) == 0) && ok;
  return ok ? true : Fail(error, std::strerror(write_error));
}

}  // namespace

namespace {

// The file a link names (a link is written through), or `path` itself.
std::filesystem::path Target(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    const auto target = std::filesystem::canonical(path, ec);
    if (!ec) return target;
  }
  return path;
}

// Why an existing `file` is not written to; empty when it may be.
std::string RefusedAsItIs(const std::filesystem::path& file, const struct stat& existing) {
  if (!S_ISREG(existing.st_mode)) return "not a regular file";
  // A read-only settings file stays as it is, also for root, who could write it anyway.
  if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
      ::access(file.c_str(), W_OK) != 0) {
    return "the file is read-only or may not be written";
  }
  return {};
}

}  // namespace

std::string FileRefusesWrites(const std::filesystem::path& path) {
  const std::filesystem::path file = Target(path);
  struct stat existing {};
  if (::stat(file.c_str(), &existing) == 0) return RefusedAsItIs(file, existing);
  std::filesystem::path dir = file.parent_path();
  return FolderRefusesNewFiles(dir.empty() ? std::filesystem::path(".") : dir);
}

bool ReplaceFileContents(const std::filesystem::path& path, std::string_view contents,
                         std::string* error) {
  // A link is written through: the file it names is the one that changes.
  const std::filesystem::path file = Target(path);
  struct stat existing {};
  const bool exists = ::stat(file.c_str(), &existing) == 0;
  if (exists) {
    if (auto refused = RefusedAsItIs(file, existing); !refused.empty()) return Fail(error, refused);
  }

  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";

  // A name of our own beside the target; O_EXCL makes a clash with another writer fail cleanly.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path temp;
  int fd = -1;
  int create_error = 0;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    std::string name = ".";  // built step by step: GCC 12 misreads "." + string at -O3
    name += file.filename().string();
    name += '.';
    name += std::to_string(rng() % 1000000000ULL);
    temp = dir / name;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    create_error = fd < 0 ? errno : 0;
    if (fd < 0 && create_error != EEXIST) break;
  }
  if (fd < 0) {
    if (exists && (create_error == EACCES || create_error == EPERM || create_error == EROFS)) {
      return RewriteInPlace(file, contents, error);
    }
    return Fail(error, std::strerror(create_error));
  }
  if (exists) {
    // The new file takes the old one's owner and mode; where this user cannot give it that owner,
    // the old file is rewritten in place instead.
    if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      ::close(fd);
      ::unlink(temp.c_str());
      return RewriteInPlace(file, contents, error);
    }
    ::fchmod(fd, existing.st_mode & 07777);
  }

  bool ok = WriteAll(fd, contents) && ::fsync(fd) == 0;
  int write_error = ok ? 0 : errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(temp.c_str(), file.c_str()) != 0) {
    ok = false;
    write_error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return Fail(error, std::strerror(write_error ? write_error : EIO));
  }
  SyncDirectory(dir);
  return true;
}

std::string FolderRefusesNewFiles(const std::filesystem::path& folder) {
  std::mt19937_64 rng(std::random_device{}());
  const std::filesystem::path probe = (folder.empty() ? std::filesystem::path(".") : folder) /
                                      (".quellmark-probe-" + std::to_string(rng() % 1000000000ULL));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

}  // namespace quellmark

#include "settings/FileAccess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quellmark {
namespace {

// True when `path` names the file open as `fd`.
bool SameFile(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

class PosixFileLock final : public FileLock {
 public:
  PosixFileLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFileLock() override { ::close(fd_); }
  bool StillTheFile() const override { return SameFile(fd_, path_); }

 private:
  int fd_;
  std::filesystem::path path_;
};

std::string ErrorText(int error) {
  return std::strerror(error);
}

}  // namespace

FileRead ReadRegularFile(const std::filesystem::path& file, std::uint64_t max_bytes) {
  FileRead result;
  if (file.empty()) {
    result.error = "no file name";
    return result;
  }
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    result.status =
        error == ENOENT || error == ENOTDIR ? FileRead::kMissing : FileRead::kUnreadable;
    result.error = ErrorText(error);
    return result;
  }
  result.status = FileRead::kUnreadable;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.error = ErrorText(errno);
  } else if (!S_ISREG(st.st_mode)) {
    result.error = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    result.size = static_cast<std::uint64_t>(st.st_size);
    result.error = "larger than " + std::to_string(max_bytes) + " bytes";
  } else {
    result.size = static_cast<std::uint64_t>(st.st_size);
    result.bytes.resize(static_cast<std::size_t>(result.size));
    std::size_t done = 0;
    while (done < result.bytes.size()) {
      const ssize_t n = ::read(fd, result.bytes.data() + done, result.bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == result.bytes.size()) {
      result.status = FileRead::kOk;
    } else {
      result.error = "could not be read in full";
      result.bytes.clear();
    }
  }
  ::close(fd);
  return result;
}

std::FILE* OpenAppendFile(const std::filesystem::path& file) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* out = ::fdopen(fd, "a");
  if (out == nullptr) ::close(fd);
  return out;
}

std::unique_ptr<FileLock> FileLock::TryAcquire(const std::filesystem::path& file,
                                               std::string& error, bool& held_elsewhere) {
  held_elsewhere = false;
  // A file removed or replaced between the open and the lock is not the lock file any more: the
  // lock is taken again on the file that is there now.
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = ErrorText(errno);
      return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int lock_error = errno;
      // The holder wrote its process number into the file.
      char pid[32] = {};
      const ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
      std::string holder(pid, n > 0 ? static_cast<std::size_t>(n) : 0);
      while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
      held_elsewhere = lock_error == EWOULDBLOCK;
      error = held_elsewhere ? (holder.empty() ? "" : "process " + holder) : ErrorText(lock_error);
      ::close(fd);
      return nullptr;
    }
    if (SameFile(fd, file)) break;
    ::close(fd);
    if (attempt == 10) {
      error = "the lock file keeps being replaced";
      return nullptr;
    }
  }
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(fd, pid.data(), pid.size(), 0);
  }
  return std::make_unique<PosixFileLock>(fd, file);
}

}  // namespace quellmark

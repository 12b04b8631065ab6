#include "record/line/StallWatch.h"

#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace quellmark::line {

StallWatch::StallWatch(std::function<std::vector<int>()> sockets, int seconds)
    : seconds_(seconds), find_(std::move(sockets)), thread_([this] { Run(); }) {}

void StallWatch::Bound(int seconds) {
  std::lock_guard lock(mutex_);
  seconds_ = seconds;
}

int StallWatch::seconds() const {
  std::lock_guard lock(mutex_);
  return seconds_;
}

void StallWatch::Keep(std::vector<int> sockets) {
  std::lock_guard lock(mutex_);
  find_ = nullptr;
  sockets_ = std::move(sockets);
}

StallWatch::~StallWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void StallWatch::Arm() {
  std::lock_guard lock(mutex_);
  busy_ = true;
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
  changed_.notify_all();
}

void StallWatch::Disarm() {
  std::lock_guard lock(mutex_);
  busy_ = false;
}

bool StallWatch::stalled() const {
  std::lock_guard lock(mutex_);
  return stalled_;
}

void StallWatch::Run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!busy_) {
      changed_.wait(lock);
      continue;
    }
    const auto until = deadline_;
    if (changed_.wait_until(lock, until) == std::cv_status::timeout && busy_ && deadline_ == until) {
#if defined(__linux__)
      if (find_) sockets_ = find_();
      for (const int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
#endif
      stalled_ = true;
      busy_ = false;
    }
  }
}

std::set<int> StallWatch::OpenSockets() {
  std::set<int> found;
#if defined(__linux__)
  // By what /proc says each descriptor is, without touching the descriptors themselves, which
  // other threads own.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      char target[64] = {};
      const std::string link = std::string("/proc/self/fd/") + entry->d_name;
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length > 7 && std::string(target, 7) == "socket:") found.insert(std::atoi(entry->d_name));
    }
    ::closedir(dir);
  }
#endif
  return found;
}

}  // namespace quellmark::line

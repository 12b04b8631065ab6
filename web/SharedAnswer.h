// An answer every viewer of the page asks for on a timer (the tiles, the shift, the orders),
// computed once per period for all of them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "web/LineView.h"

namespace quellmark::web {

// An answer every viewer asks for on a timer, computed once per `period` for all of them by a
// thread of its own, while viewers ask: a viewer gets the last answer at once while the next is
// computed (so no viewer waits for the record's query), and waits only for a first answer, one
// older than a few periods, or after the record could not be read.
class SharedAnswer {
 public:
  using Compute = std::function<Response(std::chrono::system_clock::time_point)>;
  SharedAnswer(std::chrono::seconds period, Compute compute)
      : period_(period), compute_(std::move(compute)), thread_([this] { Run(); }) {}
  ~SharedAnswer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SharedAnswer(const SharedAnswer&) = delete;
  SharedAnswer& operator=(const SharedAnswer&) = delete;

  Response Get(std::chrono::system_clock::time_point now) {
    const auto slot = Slot(now);
    std::unique_lock lock(mutex_);
    if (good_ && since_ == slot) return answer_;
    wanted_ = true;
    changed_.notify_all();
    if (good_ && slot - since_ <= 3 * period_) return answer_;
    const auto generation = generation_;
    changed_.wait(lock, [&] { return generation_ != generation || stopping_; });
    return last_;
  }

 private:
  std::chrono::system_clock::time_point Slot(std::chrono::system_clock::time_point t) const {
    auto slot = std::chrono::floor<std::chrono::seconds>(t);
    return slot - std::chrono::seconds(slot.time_since_epoch().count() % period_.count());
  }
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return wanted_ || stopping_; });
      if (stopping_) return;
      wanted_ = false;
      lock.unlock();
      const auto now = std::chrono::system_clock::now();
      Response r = compute_(now);
      lock.lock();
      // Only an answer is kept: a record that cannot be read is asked again by the next viewer.
      good_ = r.status == 200;
      if (good_) {
        answer_ = r;
        since_ = Slot(now);
      }
      last_ = std::move(r);
      ++generation_;
      changed_.notify_all();
    }
  }

  const std::chrono::seconds period_;
  const Compute compute_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  bool stopping_ = false;
  bool good_ = false;
  std::uint64_t generation_ = 0;
  std::chrono::system_clock::time_point since_{};
  Response answer_;
  Response last_;
  std::thread thread_;  // last: it starts once everything above is made
};

// The answers of the paths every viewer asks for on a timer: the ports' state once a second, the
// shift's figures and the orders' once in five (the page asks for them every ten seconds).
class SharedAnswers {
 public:
  explicit SharedAnswers(const Source& source)
      : now_(std::chrono::seconds(1), Compute(source, "/api/now")),
        shift_(std::chrono::seconds(5), Compute(source, "/api/shift")),
        orders_(std::chrono::seconds(5), Compute(source, "/api/orders")) {}

  // The shared answer of `path`; nothing for a path that has none.
  SharedAnswer* For(const std::string& path) {
    if (path == "/api/now") return &now_;
    if (path == "/api/shift") return &shift_;
    if (path == "/api/orders") return &orders_;
    return nullptr;
  }

 private:
  static SharedAnswer::Compute Compute(const Source& source, const char* path) {
    return [&source, path](std::chrono::system_clock::time_point now) {
      return Answer(path, {}, source, now);
    };
  }

  SharedAnswer now_;
  SharedAnswer shift_;
  SharedAnswer orders_;
};

}  // namespace quellmark::web

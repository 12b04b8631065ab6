#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "serial/Clock.h"
#include "serial/SerialPort.h"

namespace quellmark::test {

// A clock that moves only when told to; starts just before the 32-bit tick wraps.
class FakeClock final : public Clock {
 public:
  std::uint32_t TickCount() override { return now; }
  void Sleep(std::uint32_t ms) override { now += ms; }
  std::uint32_t now = 0xFFFFFF00u;
};

// A port that answers from a script. Every read takes 1 ms of the fake clock when a byte is
// waiting; with nothing waiting it returns no byte after the full read time-out. A gap in the
// script is a stretch of silence before the next byte.
class FakePort final : public SerialPort {
 public:
  struct Step {
    std::uint32_t silence_ms = 0;
    std::string bytes;
  };

  explicit FakePort(FakeClock& clock) : clock_(clock) {}

  // Bytes that become readable after each request the port sees (one script per request).
  void AnswerNextRequest(std::vector<Step> steps) { answers_.push_back(std::move(steps)); }

  void Purge() override {
    ++purges;
    pending_.clear();
  }
  bool Write(const std::uint8_t* bytes, std::size_t n) override {
    writes.emplace_back(reinterpret_cast<const char*>(bytes), n);
    pending_.clear();
    if (!answers_.empty()) {
      for (auto& step : answers_.front()) pending_.push_back(step);
      answers_.pop_front();
    }
    return true;
  }
  bool ReadByte(std::uint8_t& out) override {
    ++reads;
    while (!pending_.empty()) {
      auto& step = pending_.front();
      if (step.silence_ms >= ReadByteTimeoutMs()) {
        step.silence_ms -= ReadByteTimeoutMs();
        clock_.now += ReadByteTimeoutMs();
        return false;
      }
      clock_.now += step.silence_ms;
      step.silence_ms = 0;
      if (step.bytes.empty()) {
        pending_.pop_front();
        continue;
      }
      out = static_cast<std::uint8_t>(step.bytes.front());
      step.bytes.erase(0, 1);
      clock_.now += 1;
      return true;
    }
    clock_.now += ReadByteTimeoutMs();
    return false;
  }

  std::vector<std::string> writes;
  int purges = 0;
  int reads = 0;

 private:
  FakeClock& clock_;
  std::deque<std::vector<Step>> answers_;
  std::deque<Step> pending_;
};

}  // namespace quellmark::test

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "serial/Clock.h"
#include "serial/DeviceLink.h"
#include "serial/SerialPort.h"
#include "sim/PtyBoard.h"

namespace quellmark::test {

// The tool's time for a link to a board on a pseudo-terminal: it runs as the machine's clock while
// the board has read everything the tool wrote and answered it (or keeps silent), and stands still
// while the board still has bytes to read or an answer to write. A reply deadline then runs out
// only on a board that does not answer, never on one whose thread the machine has not yet let run.
class BoardPacedClock final : public Clock {
 public:
  // The board the link talks to; time runs as the machine's until one is set.
  void Watch(const sim::PtyBoard* board) {
    std::lock_guard lock(mutex_);
    board_ = board;
    written_ = board ? board->bytes_taken() : 0;
  }

  // Opens ports as the tool does, counting what is written to them.
  DeviceLink::PortOpener Opener() {
    return [this](const std::string& path, std::uint32_t rate) -> std::unique_ptr<SerialPort> {
      auto port = SerialPort::Open(path, rate);
      if (!port) return nullptr;
      return std::make_unique<CountingPort>(std::move(port), *this);
    };
  }

  std::uint32_t TickCount() override {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (CaughtUp()) now_ += now - last_;
    last_ = now;
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now_).count());
  }
  void Sleep(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

 private:
  class CountingPort final : public SerialPort {
   public:
    CountingPort(std::unique_ptr<SerialPort> port, BoardPacedClock& clock)
        : port_(std::move(port)), clock_(clock) {
      baud_rate = port_->baud_rate;
    }
    void Purge() override {
      port_->Purge();
      // What the board had not read yet is gone: it has nothing left to read.
      std::lock_guard lock(clock_.mutex_);
      if (clock_.board_) clock_.written_ = clock_.board_->bytes_taken();
    }
    bool Write(const std::uint8_t* bytes, std::size_t n) override {
      {
        std::lock_guard lock(clock_.mutex_);
        clock_.written_ += n;
      }
      const bool written = port_->Write(bytes, n);
      lost_ = port_->lost();
      return written;
    }
    bool ReadByte(std::uint8_t& out) override {
      const bool read = port_->ReadByte(out);
      lost_ = port_->lost();
      return read;
    }

   private:
    std::unique_ptr<SerialPort> port_;
    BoardPacedClock& clock_;
  };

  bool CaughtUp() const {
    return board_ == nullptr || board_->gone() ||
           (board_->bytes_taken() >= written_ && !board_->answering());
  }

  std::mutex mutex_;
  const sim::PtyBoard* board_ = nullptr;
  std::uint64_t written_ = 0;
  std::chrono::steady_clock::duration now_{};
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace quellmark::test

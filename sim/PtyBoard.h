// Puts a SimBoard on a pseudo-terminal: the tool opens the slave side as its serial port, the
// board reads and writes the master side and sees the line rate that the tool set.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "sim/SimBoard.h"

namespace quellmark::sim {

class PtyBoard {
 public:
  explicit PtyBoard(SimOptions options);
  ~PtyBoard();
  PtyBoard(const PtyBoard&) = delete;
  PtyBoard& operator=(const PtyBoard&) = delete;

  // Opens the pseudo-terminal and starts answering. False when no pseudo-terminal could be had.
  bool Start();
  void Stop();

  // True once the board has gone away and its pseudo-terminal with it.
  bool gone() const { return gone_.load(); }

  // The board is jiggled in its socket: it is out for `out`, then the same board is back.
  void Jiggle(std::chrono::milliseconds out);
  // The board is taken out now, and a new one is put in after `out` (an operator's swap).
  void Swap(std::chrono::milliseconds out);
  // The adapter is pulled out: the port goes, as with vanish_at_block.
  void Pull();

  // The port name as the port list shows it, e.g. "pts/3".
  const std::string& port_name() const { return port_name_; }
  // The device path, e.g. "/dev/pts/3".
  const std::string& device_path() const { return device_path_; }

  // Bytes the board has read off the line so far, and whether it is between reading some and
  // having written its answer (not while it keeps an answer back on purpose). A test's clock
  // uses them to stand still while the board has work in hand.
  std::uint64_t bytes_taken() const { return taken_.load(); }
  bool answering() const { return answering_.load(); }

  // Calls `fn` with the board while no bytes are being handled.
  template <typename Fn>
  auto WithBoard(Fn fn) {
    std::lock_guard lock(mutex_);
    return fn(board_);
  }

 private:
  void Run();
  void Vanish();

  bool pace_;
  SimOptions swap_;  // its presence options
  std::mt19937 swap_random_;
  SimBoard board_;
  std::mutex mutex_;
  int master_ = -1;
  // Held open so that the line survives the tool closing its port, and its number is not given
  // to another pseudo-terminal while the board lives.
  int slave_ = -1;
  int wake_[2] = {-1, -1};
  // What the test's hands asked for (Jiggle, Pull), taken by the board's thread.
  std::mutex asked_mutex_;
  std::optional<std::chrono::milliseconds> jiggle_;
  std::optional<std::chrono::milliseconds> swap_out_;
  bool pull_ = false;
  std::atomic<bool> gone_{false};
  std::atomic<std::uint64_t> taken_{0};
  std::atomic<bool> answering_{false};
  std::string port_name_;
  std::string device_path_;
  std::thread thread_;
};

// The rate the slave side of a pseudo-terminal is set to, read through the master.
std::uint32_t LineRate(int master_fd);

}  // namespace quellmark::sim

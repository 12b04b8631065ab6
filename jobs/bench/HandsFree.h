// A hands-free slot: it watches its port for a board put in, starts the slot's job when one
// answers (as the slot's key would: the same gate, order and operator), and after the job,
// whatever its end, waits until the board has been taken out before it watches for the next. A
// board left in its socket, or only jiggled in it, is never programmed again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellmark {

enum class HandsFreeState {
  kOff,      // the slot starts by its key
  kWaiting,  // for a board to be put in
  kRunning,  // the board's job runs
  kTakeOut,  // the job has ended: the board is to be taken out
};

// The tile's words for a state (kWaiting, kTakeOut); empty for the others.
const char* HandsFreeText(HandsFreeState state);

// The rates a look at a port tries: where the slot's boot loaders and firmware answered.
struct LookRates {
  std::vector<std::int32_t> boot;      // a boot request at each, answered by a boot loader
  std::vector<std::int32_t> firmware;  // a ping at each, answered by a firmware
};

// What a look found: where something answered.
struct LookAnswer {
  std::int32_t boot_rate = 0;      // a boot loader answered at this rate
  std::int32_t firmware_rate = 0;  // a firmware (or something) answered at this rate
  // The port could not be opened although it is there: another program holds it, and the look
  // tells nothing of a board.
  bool busy = false;
  explicit operator bool() const { return boot_rate != 0 || firmware_rate != 0; }
};

// One look at `port_name`: whether anything answers a boot request (`boot_request`, at each of
// `rates.boot`) or a ping (at each of `rates.firmware`). Any byte back counts: a board that
// answers garbage is in its socket too. A request is sent only where none was answered before
// it, so that a board is asked once per look. `absent` tells why the port cannot be opened at
// all (it is not there); it is empty otherwise. Gives up at once when `abort` is raised.
LookAnswer BoardAnswers(const std::string& port_name, const LookRates& rates,
                        const std::vector<std::uint8_t>& boot_request,
                        const std::atomic<bool>* abort, std::string& absent);

class HandsFreeSlot {
 public:
  struct Timing {
    // Between two looks at the port.
    std::chrono::milliseconds look_gap{150};
    // A board silent for this long after its job has been taken out (counted from the first look
    // it did not answer): longer than a jiggle in its socket keeps it silent.
    std::chrono::milliseconds gone_after{1000};
    // ... and for at least this many looks in a row: one answer lost on the way is no board
    // taken out.
    int silent_looks = 3;
  };
  struct Hooks {
    // The port's name now (a port kept by its socket follows its adapter).
    std::function<std::string()> port;
    // Where to look: for a board put in (`found` null), the rates the slot has seen boards answer
    // at; after a job, where its board answered (the look that found it, and the job).
    std::function<LookRates(const LookAnswer* found)> rates;
    std::vector<std::uint8_t> boot_request;
    // Starts the slot's job, its searches beginning where the board answered; false when one
    // runs already.
    std::function<bool(const LookAnswer& answer)> start;
    // True while the job started last runs.
    std::function<bool()> running;
    // The state, and a word on it ("the port is not there: ..."), whenever either changes.
    std::function<void(HandsFreeState state, const std::string& note)> told;
  };

  HandsFreeSlot(Hooks hooks, Timing timing);
  HandsFreeSlot() = delete;
  // Switched off: the watch ends (a job running runs to its end).
  ~HandsFreeSlot();
  HandsFreeSlot(const HandsFreeSlot&) = delete;
  HandsFreeSlot& operator=(const HandsFreeSlot&) = delete;

  HandsFreeState state() const { return state_.load(); }
  // Jobs this slot started.
  std::uint64_t started() const { return started_.load(); }

 private:
  void Run();
  // Waits `gap` or until the slot is switched off; false then.
  bool Pause(std::chrono::milliseconds gap);
  void Tell(HandsFreeState state, const std::string& note);

  Hooks hooks_;
  Timing timing_;
  std::atomic<HandsFreeState> state_{HandsFreeState::kWaiting};
  std::atomic<std::uint64_t> started_{0};
  std::atomic<bool> quit_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  HandsFreeState told_state_ = HandsFreeState::kOff;
  std::string told_note_;
  std::thread thread_;
};

}  // namespace quellmark

#include "jobs/bench/HandsFree.h"


#include "protocol/CommandFrame.h"
#include "serial/SerialPort.h"

namespace quellmark {
namespace {

constexpr std::uint32_t kLookAnswerMs = 100;
constexpr const char* kPortBusy = "the port is in use by another program";

}  // namespace

const char* HandsFreeText(HandsFreeState state) {
  switch (state) {
    case HandsFreeState::kWaiting:
      return "waiting for a board";
    case HandsFreeState::kTakeOut:
      return "take the board out";
    case HandsFreeState::kOff:
    case HandsFreeState::kRunning:
      break;
  }
  return "";
}

LookAnswer BoardAnswers(const std::string& port_name, const LookRates& rates,
                        const std::vector<std::uint8_t>& boot_request,
                        const std::atomic<bool>* abort, std::string& absent) {
  absent.clear();
  LookAnswer answer;
  const std::string device = DevicePathForPort(port_name);
  // One request at one rate, the port opened for it alone: between two looks the port is free.
  const auto answered = [&](std::int32_t rate, const std::uint8_t* bytes, std::size_t n) {
    if ((abort && abort->load()) || rate <= 0 || !absent.empty() || answer.busy) return false;
    auto port = SerialPort::Open(device, static_cast<std::uint32_t>(rate));
    if (!port) {
      // Not there at all is said; held by another program, the port tells nothing.
      const std::string why = PortUnusable(port_name);
      absent = why.empty() ? std::string() : CannotOpenText(port_name, why);
      answer.busy = why.empty();
      return false;
    }
    port->Purge();
    // A board answers at once: the first byte of its answer is there within a few character
    // times of the request's end at any rate of the search.
    std::uint8_t byte = 0;
    const bool any = port->Write(bytes, n) && port->ReadByteWithin(byte, kLookAnswerMs);
    SerialPort::Close(port);
    return any;
  };
  if (!boot_request.empty()) {
    for (const auto rate : rates.boot) {
      if (!answered(rate, boot_request.data(), boot_request.size())) continue;
      answer.boot_rate = rate;
      return answer;
    }
  }
  const auto ping = CommandFrame::Encode(CMD_PING, 0, 0);
  for (const auto rate : rates.firmware) {
    if (!answered(rate, ping.data(), ping.size())) continue;
    answer.firmware_rate = rate;
    return answer;
  }
  return answer;
}

HandsFreeSlot::HandsFreeSlot(Hooks hooks, Timing timing)
    : hooks_(std::move(hooks)), timing_(timing) {
  thread_ = std::thread([this] { Run(); });
}

HandsFreeSlot::~HandsFreeSlot() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool HandsFreeSlot::Pause(std::chrono::milliseconds gap) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, gap, [this] { return quit_.load(); });
}

void HandsFreeSlot::Tell(HandsFreeState state, const std::string& note) {
  state_ = state;
  if (state == told_state_ && note == told_note_) return;
  told_state_ = state;
  told_note_ = note;
  if (hooks_.told) hooks_.told(state, note);
}

void HandsFreeSlot::Run() {
  using Clock = std::chrono::steady_clock;
  std::string absent;
  while (!quit_) {
    // An empty socket: looked at until a board answers.
    Tell(HandsFreeState::kWaiting, "");
    // The rates are read once a wait: the record is not asked at every look.
    LookRates rates = hooks_.rates(nullptr);
    LookAnswer there;
    while (!quit_ && !there) {
      there = BoardAnswers(hooks_.port(), rates, hooks_.boot_request, &quit_, absent);
      if (there) break;
      Tell(HandsFreeState::kWaiting, there.busy ? std::string(kPortBusy) : absent);
      // A port that is not there is looked for again once a second.
      if (!Pause(absent.empty() ? timing_.look_gap : std::chrono::milliseconds(1000))) return;
    }
    if (quit_) return;
    if (hooks_.start(there)) ++started_;
    Tell(HandsFreeState::kRunning, "");
    // Switched off while the job runs: the job runs to its end as any other.
    while (hooks_.running()) {
      if (!Pause(std::chrono::milliseconds(50))) return;
    }
    // The job has ended: nothing starts until the board has been silent for long enough to be
    // out, so that a board left in, or jiggled in its socket, is not programmed again.
    Tell(HandsFreeState::kTakeOut, "");
    rates = hooks_.rates(&there);
    Clock::time_point silent_since{};
    int silent = 0;  // looks in a row that nothing answered
    while (!quit_) {
      // A look that nothing answered was silent from its start.
      const auto look = Clock::now();
      there = BoardAnswers(hooks_.port(), rates, hooks_.boot_request, &quit_, absent);
      if (there || there.busy) {
        // A port another program holds tells nothing: the board is not taken for out.
        silent = 0;
      } else {
        if (silent++ == 0) silent_since = look;
        if (silent >= timing_.silent_looks && Clock::now() - silent_since >= timing_.gone_after) {
          break;
        }
      }
      Tell(HandsFreeState::kTakeOut, there.busy ? std::string(kPortBusy) : absent);
      if (!Pause(timing_.look_gap)) return;
    }
  }
}

}  // namespace quellmark

#include "jobs/bench/Bench.h"

#include <chrono>
#include <thread>

#include "jobs/engine/Gate.h"
#include "jobs/engine/OperatorPanel.h"

namespace quellmark {

Bench::Bench(Folder& folder, const std::vector<std::string>& ports, bool only_config, Sink sink,
             std::unique_ptr<StationReporter> reporter)
    : folder_(folder),
      only_config_(only_config),
      sink_(std::move(sink)),
      reporter_(std::move(reporter)) {
  auto request = std::make_shared<BenchRequest>();
  request->only_config = only_config;
  request->job.work_order = folder.work_order();
  request->job.who = WantedBy::kBench;
  request_ = std::move(request);
  for (std::size_t i = 0; i < ports.size(); ++i) stations_.push_back(MakeStation(i, ports[i]));
}

std::unique_ptr<BenchStation> Bench::MakeStation(std::size_t index, const std::string& port) {
  auto station = std::make_unique<BenchStation>(
      folder_.settings(), port, only_config_,
      [sink = sink_, index](const std::string& text, std::uint32_t color) {
        if (sink) sink(index, text, color);
      });
  BenchStation& s = *station;
  if (const auto request = Request(); request->form) s.panel.form = *request->form;
  s.engine = std::make_unique<StationEngine>(
      folder_, s.panel, port, StationOptions{.only_config = only_config_, .bench_slot = true},
      port.empty() ? nullptr : reporter_.get(), index);
  s.engine->LoadFiles();
  s.engine->Start();
  return station;
}

std::shared_ptr<const BenchRequest> Bench::Request() const {
  std::lock_guard lock(request_mutex_);
  return request_;
}

void Bench::Swap(const std::function<void(BenchRequest&)>& change) {
  std::lock_guard lock(request_mutex_);
  auto next = std::make_shared<BenchRequest>(*request_);
  change(*next);
  request_ = std::move(next);
}

Bench::~Bench() { Stop(kJoinTimeoutMs); }

RequestProblem Bench::Ask(const std::string& work_order, const std::string& operator_name,
                          const FormChanges& changes, OrderRow* order) {
  JobRequest request;
  request.work_order = work_order;
  request.operator_name = operator_name;
  request.who = WantedBy::kBench;
  OrderRow row;
  RequestProblem problem = CheckRequest(folder_, request, changes, row);
  if (!problem.text.empty()) return problem;
  if (order) *order = row;
  Swap([&request](BenchRequest& next) { next.job = request; });
  return {};
}

std::string Bench::TakeForm(const FormFields& form, bool only_config,
                            const std::vector<std::string>& order_keys,
                            std::optional<std::uint16_t> shown_id) {
  FormFields taken;
  if (auto problem = TakeBenchForm(folder_, form, order_keys, shown_id, taken); !problem.empty()) {
    return problem;
  }
  Swap([&](BenchRequest& next) {
    next.form = taken;
    next.only_config = only_config;
  });
  return {};
}

void Bench::StartRound() {
  for (std::size_t i = 0; i < stations_.size(); ++i) StartStation(i);
}

bool Bench::StartStation(std::size_t index) {
  BenchStation& s = *stations_[index];
  std::lock_guard start(s.start_mutex);
  if (StationRunning(index)) return false;
  // The worker waits for Go: what it reads at the job's start is set before the press, from the
  // bench's request as it stands now.
  const auto request = Request();
  if (request->form) s.panel.form = *request->form;
  s.panel.SetOnlyUpdateConfig(request->only_config);
  s.engine->SetRequest(request->job);
  s.target = s.engine->jobs_finished() + 1;
  if (!s.engine->start_flag()) s.engine->PressGo();
  return true;
}

bool Bench::StopStation(std::size_t index) {
  if (!StationRunning(index)) return false;
  return stations_[index]->engine->StopJob();
}

bool Bench::StationRunning(std::size_t index) const {
  const BenchStation& s = *stations_[index];
  return s.engine->jobs_finished() < s.target.load();
}

bool Bench::AnyRunning() const {
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    if (StationRunning(i)) return true;
  }
  return false;
}

bool Bench::SetPort(std::size_t index, const std::string& port) {
  if (StationRunning(index)) return false;
  if (stations_[index]->port == port) return true;
  const bool hands_free = stations_[index]->hands_free != nullptr;
  stations_[index]->hands_free.reset();
  stations_[index]->engine->Stop();
  if (!stations_[index]->engine->Join(kJoinTimeoutMs)) return false;
  stations_[index] = MakeStation(index, port);
  if (hands_free) SetHandsFree(index, true);
  return true;
}

void Bench::SetOrder(const std::string& work_order, const std::string& operator_name) {
  Swap([&](BenchRequest& next) {
    next.job.work_order = work_order;
    next.job.operator_name = operator_name;
  });
}

bool Bench::WaitRound(std::uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!AnyRunning()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<BenchResult> Bench::Results() const {
  std::vector<BenchResult> results;
  for (std::size_t i = 0; i < stations_.size(); ++i) results.push_back(ResultOf(i));
  return results;
}

StationState Bench::Progress(std::size_t index) const {
  return stations_[index]->engine->Progress();
}

BenchResult Bench::ResultOf(std::size_t index) const { return stations_[index]->engine->Result(); }

bool Bench::Stop(std::uint32_t timeout_ms) {
  // No watch starts a job from here on.
  for (auto& s : stations_) s->hands_free.reset();
  for (auto& s : stations_) s->engine->Stop();
  bool all = true;
  for (auto& s : stations_) all = s->engine->Join(timeout_ms) && all;
  return all;
}

std::uint64_t Bench::JobsFinished(std::size_t index) const {
  return stations_[index]->engine->jobs_finished();
}

HandsFreeState Bench::HandsFree(std::size_t index) const {
  const auto& watch = stations_[index]->hands_free;
  return watch ? watch->state() : HandsFreeState::kOff;
}

void Bench::ShowHandsFree(std::size_t index, HandsFreeState state, const std::string& note) {
  BenchStation& s = *stations_[index];
  if (state == HandsFreeState::kRunning) return;  // the job tells its own
  StationState shown;
  shown.station = s.engine->station();
  shown.port = s.port;
  shown.phase = state == HandsFreeState::kWaiting ? kPhaseWaiting : kPhaseTakeOut;
  shown.status = HandsFreeText(state);
  if (!note.empty()) shown.status += ": " + note;
  // The last job's identifier and seconds stay beside "take the board out".
  if (state == HandsFreeState::kTakeOut) {
    const StationState last = s.engine->Progress();
    shown.device_id = last.device_id;
    shown.seconds = last.seconds;
    shown.last_outcome = last.last_outcome;
  }
  if (sink_) sink_(index, shown.status, kStatusBlack);
  s.engine->ShowBetweenJobs(std::move(shown));
}

void Bench::SetHandsFree(std::size_t index, bool on, HandsFreeSlot::Timing timing) {
  BenchStation& s = *stations_[index];
  if (!on) {
    s.hands_free.reset();
    return;
  }
  if (s.hands_free) return;
  HandsFreeSlot::Hooks hooks;
  hooks.port = [&s] { return s.panel.GetSelectedPortName(); };
  hooks.rates = [&s](const LookAnswer* found) {
    LookRates rates;
    s.engine->RatesToLook(found ? found->boot_rate : 0, found ? found->firmware_rate : 0,
                          rates.boot, rates.firmware);
    // After a green job the board just programmed runs its firmware: it is asked by a ping alone,
    // as a boot request would take it back into its boot loader, where a new board put in by a
    // swap too quick to be seen answers too. A board that answers no ping is not the one
    // programmed: the socket is taken for empty, and the board in it is started as a new one.
    if (found && s.engine->Result().outcome == kOutcomeGreen) rates.boot.clear();
    return rates;
  };
  const FirmwareUploader& uploader = s.engine->uploader();
  if (!only_config_ && uploader.boot_request_length > 0) {
    hooks.boot_request.assign(
        uploader.boot_request.begin(),
        uploader.boot_request.begin() + static_cast<std::ptrdiff_t>(uploader.boot_request_length));
  }
  hooks.start = [this, &s, index](const LookAnswer& answer) {
    // The job's searches begin where the board answered the look.
    s.engine->LookedAt(answer.boot_rate, answer.firmware_rate);
    return StartStation(index);
  };
  hooks.running = [this, index] { return StationRunning(index); };
  hooks.told = [this, index](HandsFreeState state, const std::string& note) {
    ShowHandsFree(index, state, note);
  };
  s.hands_free = std::make_unique<HandsFreeSlot>(std::move(hooks), timing);
}

}  // namespace quellmark

#include "jobs/bench/Bench.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "jobs/engine/OperatorPanel.h"
#include "jobs/engine/Ending.h"
#include "serial/PortDiscovery.h"
#include "settings/AccessCodes.h"

namespace quellmark {
namespace {

// Where a hands-free slot looks for a board put in: at the rates its boards answered at (the
// record's, the line's, the last job's), else at every rate of the search. After a job, where
// that board answered (the look that found it, and the job), and the rate it was given: quick
// looks, so that a swap is seen however soon the next board is in.
LookRates RatesToLook(JobContext& job, const std::string& port, const LookAnswer* found) {
  LookRates rates;
  const auto add = [](std::vector<std::int32_t>& to, std::int32_t rate) {
    if (rate > 0 && std::find(to.begin(), to.end(), rate) == to.end()) to.push_back(rate);
  };
  if (found) {
    add(rates.boot, found->boot_rate);
    add(rates.boot, job.facts.boot_rate);
    add(rates.firmware, found->firmware_rate);
    add(rates.firmware, job.facts.firmware_rate);
    if (job.facts.firmware_rate != 0) add(rates.firmware, job.values.baudrate);
    if (!rates.boot.empty() || !rates.firmware.empty()) return rates;
  }
  TakeRateHints(job, port);
  const std::vector<std::int32_t> every = SearchOrder(job.settings.baudrate_list, 0);
  rates.boot = job.boot_rate_hint != 0 ? std::vector<std::int32_t>{job.boot_rate_hint} : every;
  rates.firmware =
      job.firmware_rate_hint != 0 ? std::vector<std::int32_t>{job.firmware_rate_hint} : every;
  return rates;
}

// How the station's last job ended, read by its own thread as the job ends (the next job may
// begin at once, on a hands-free slot, while another thread reads this one's result).
BenchResult ResultNow(const BenchStation& s) {
  const JobFacts& f = s.job.facts;
  BenchResult r;
  r.port = s.port;
  r.outcome = OutcomeOf(s.last_end, s.job.refused);
  if (f.device_id_sent) r.device_id = f.device_id;
  r.device_id_programmed = IdentifierProgrammed(f);
  r.hw_version = f.hw_version;
  r.sw_version = f.sw_version;
  r.seconds = s.last_seconds;
  r.status = s.last_end.status;
  r.note = f.note;
  r.reason = RedReason(s.job, s.uploader, s.last_end);
  r.record_error = s.job.record_error;
  r.refused_by_order = s.job.refused && s.job.refused_by_order;
  return r;
}

}  // namespace

BenchStation::BenchStation(DeviceSettings& folder_settings, std::string port_name,
                           bool only_config, FormPanel::StatusSink sink)
    : port(std::move(port_name)),
      settings(folder_settings),
      log(settings.file().parent_path() / kEventLogFileName),
      panel(settings, port, only_config, std::move(sink)),
      job(settings, link, panel, log, stop) {
  // The form was taken for every station at once: each job takes its values, never the settings.
  job.form_into_settings = false;
  // The ports' lines interleave in the folder's one log: each says its port.
  log.tag = port + ": ";
  // A port named by its socket follows the adapter there, whatever name it comes back under.
  if (!PortAtPlace(port).empty()) {
    panel.port_source = [place = port] { return PortAtPlace(place); };
  }
  log.enabled = settings.fun_log == kLogAccessCode ? 1 : 0;
  link.SetAbortFlag(&stop.flag());
  uploader.SetAbortFlag(&stop.flag());
  job.remember_rates = true;
}

Bench::Bench(Folder& folder, const std::vector<std::string>& ports, bool only_config, Sink sink,
             std::unique_ptr<StationReporter> reporter)
    : folder_(folder),
      only_config_(only_config),
      sink_(std::move(sink)),
      work_order_(folder.work_order()),
      reporter_(std::move(reporter)) {
  for (std::size_t i = 0; i < ports.size(); ++i) stations_.push_back(MakeStation(i, ports[i]));
}

std::unique_ptr<BenchStation> Bench::MakeStation(std::size_t index, const std::string& port) {
  auto station = std::make_unique<BenchStation>(
      folder_.settings(), port, only_config_,
      [sink = sink_, index](const std::string& text, std::uint32_t color) {
        if (sink) sink(index, text, color);
      });
  BenchStation& s = *station;
  WorkIn(s.job, folder_);
  if (!only_config_) s.uploader.LoadFiles(s.settings.hwpath);
  s.job.read_files_each_job = true;
  if (form_) s.panel.form = *form_;
  const ProductionRecord* record = &folder_.record();
  JobProcedures procedures = ProceduresFor(s.job, s.uploader, record);
  // The station keeps how its job ended, for the round's summary, before the job's one ending.
  procedures.ended = [&s, ended = std::move(procedures.ended)](const JobEnd& end) {
    s.last_end = end;
    s.last_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                   s.job.facts.started_steady).count();
    // The port is free between jobs (a job that ended red may have left it open): the slot's
    // watch looks at it then.
    s.link.Close();
    ended(end);
    const BenchResult result = ResultNow(s);
    std::lock_guard lock(s.result_mutex);
    s.result = result;
  };
  // The tile is the station's port as the bench names it, whatever tty it is found under.
  StationReporter* reporter = s.port.empty() ? nullptr : reporter_.get();
  s.job.progress = [&s, reporter, index](const JobEnd* end) {
    StationState state = StateOfJob(s.job, s.uploader, end);
    state.port = s.port;
    {
      std::lock_guard lock(s.progress_mutex);
      s.progress = state;
    }
    if (reporter) reporter->Report(index, std::move(state));
  };
  if (reporter) {
    StationState idle;
    idle.station = s.job.station;
    idle.port = s.port;
    idle.phase = kPhaseIdle;
    reporter_->Report(index, std::move(idle));
  }
  s.result = ResultNow(s);
  s.worker = std::make_unique<JobWorker>(s.panel, s.log, s.stop, std::move(procedures));
  s.worker->Start();
  return station;
}

Bench::~Bench() { Stop(10 * 1000); }

void Bench::StartRound() {
  for (std::size_t i = 0; i < stations_.size(); ++i) StartStation(i);
}

bool Bench::StartStation(std::size_t index) {
  BenchStation& s = *stations_[index];
  std::lock_guard start(s.start_mutex);
  if (StationRunning(index)) return false;
  // The worker waits for Go: what it reads at the job's start is set before the press.
  if (form_) s.panel.form = *form_;
  s.job.work_order = work_order_;
  s.job.operator_name = operator_name_;
  s.panel.SetOnlyUpdateConfig(only_config_);
  s.target = s.worker->jobs_finished() + 1;
  {
    std::lock_guard lock(s.progress_mutex);
    s.progress = StationState{};
    s.progress.port = s.port;
    s.progress.phase = "start";
  }
  if (!s.worker->start_flag()) s.worker->PressGo();
  return true;
}

bool Bench::StopStation(std::size_t index) {
  if (!StationRunning(index)) return false;
  return stations_[index]->worker->StopJob();
}

bool Bench::StationRunning(std::size_t index) const {
  const BenchStation& s = *stations_[index];
  return s.worker->jobs_finished() < s.target.load();
}

bool Bench::SetPort(std::size_t index, const std::string& port) {
  if (StationRunning(index)) return false;
  if (stations_[index]->port == port) return true;
  const bool hands_free = stations_[index]->hands_free != nullptr;
  stations_[index]->hands_free.reset();
  stations_[index]->worker->Stop();
  stations_[index]->worker->Join(10 * 1000);
  stations_[index] = MakeStation(index, port);
  if (hands_free) SetHandsFree(index, true);
  return true;
}

void Bench::SetOrder(const std::string& work_order, const std::string& operator_name) {
  work_order_ = work_order;
  operator_name_ = operator_name;
}

void Bench::SetForm(const FormFields& form, bool only_config) {
  form_ = form;
  only_config_ = only_config;
}

bool Bench::WaitRound(std::uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < stations_.size(); ++i) all = all && !StationRunning(i);
    if (all) return true;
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
  const BenchStation& s = *stations_[index];
  std::lock_guard lock(s.progress_mutex);
  return s.progress;
}

BenchResult Bench::ResultOf(std::size_t index) const {
  const BenchStation& s = *stations_[index];
  std::lock_guard lock(s.result_mutex);
  return s.result;
}

bool Bench::Stop(std::uint32_t timeout_ms) {
  // No watch starts a job from here on.
  for (auto& s : stations_) s->hands_free.reset();
  for (auto& s : stations_) s->worker->Stop();
  bool all = true;
  for (auto& s : stations_) all = s->worker->Join(timeout_ms) && all;
  return all;
}

std::uint64_t Bench::JobsFinished(std::size_t index) const {
  return stations_[index]->worker->jobs_finished();
}

HandsFreeState Bench::HandsFree(std::size_t index) const {
  const auto& watch = stations_[index]->hands_free;
  return watch ? watch->state() : HandsFreeState::kOff;
}

void Bench::ShowHandsFree(std::size_t index, HandsFreeState state, const std::string& note) {
  BenchStation& s = *stations_[index];
  if (state == HandsFreeState::kRunning) return;  // the job tells its own
  StationState shown;
  shown.station = s.job.station;
  shown.port = s.port;
  shown.phase = state == HandsFreeState::kWaiting ? kPhaseWaiting : kPhaseTakeOut;
  shown.status = HandsFreeText(state);
  if (!note.empty()) shown.status += ": " + note;
  {
    std::lock_guard lock(s.progress_mutex);
    // The last job's identifier and seconds stay beside "take the board out".
    if (state == HandsFreeState::kTakeOut) {
      shown.device_id = s.progress.device_id;
      shown.seconds = s.progress.seconds;
      shown.last_outcome = s.progress.last_outcome;
    }
    s.progress = shown;
  }
  if (sink_) sink_(index, shown.status, kStatusBlack);
  if (reporter_) reporter_->Report(index, std::move(shown));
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
    return RatesToLook(s.job, s.panel.GetSelectedPortName(), found);
  };
  if (!only_config_ && s.uploader.boot_request_length > 0) {
    hooks.boot_request.assign(
        s.uploader.boot_request.begin(),
        s.uploader.boot_request.begin() + static_cast<std::ptrdiff_t>(s.uploader.boot_request_length));
  }
  hooks.start = [this, &s, index](const LookAnswer& answer) {
    // The job's searches begin where the board answered the look.
    s.job.looked_boot_rate = answer.boot_rate;
    s.job.looked_firmware_rate = answer.firmware_rate;
    return StartStation(index);
  };
  hooks.running = [this, index] { return StationRunning(index); };
  hooks.told = [this, index](HandsFreeState state, const std::string& note) {
    ShowHandsFree(index, state, note);
  };
  s.hands_free = std::make_unique<HandsFreeSlot>(std::move(hooks), timing);
}

}  // namespace quellmark

#include "jobs/engine/StationEngine.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "jobs/engine/Ending.h"
#include "jobs/engine/Gate.h"
#include "jobs/production/Folder.h"
#include "protocol/DemoUpload.h"
#include "settings/AccessCodes.h"

namespace quellmark {

StationEngine::StationEngine(Folder& folder, OperatorPanel& panel, std::string port,
                             StationOptions options, StationReporter* reporter,
                             std::size_t report_index)
    : folder_(folder),
      panel_(panel),
      status_line_(panel),
      port_(std::move(port)),
      options_(options),
      reporter_(reporter),
      report_index_(report_index),
      log_(folder.settings().file().parent_path() / kEventLogFileName),
      job_(folder.settings(), link_, status_line_, log_, stop_),
      worker_(status_line_, log_, stop_, Procedures()) {
  link_.SetAbortFlag(&stop_.flag());
  uploader_.SetAbortFlag(&stop_.flag());
  // The job works in the folder: its identifiers, record, orders, station and line are the
  // folder's, and so is the work order until a request names another.
  job_.folder = &folder;
  job_.ids = folder.ids();
  job_.orders = folder.orders();
  job_.station = folder.station().empty() ? StationOf(folder.settings()) : folder.station();
  job_.record_for_line = folder.line() != nullptr;
  JobRequest request;
  request.work_order = folder.work_order();
  request_ = std::make_shared<const JobRequest>(std::move(request));
  // The firmware image and the boot request are read anew by every job, so that a file copied
  // in or replaced while the tool runs is the one sent.
  job_.read_files_each_job = true;
  job_.form_into_settings = !options_.bench_slot;
  job_.remember_rates = options_.bench_slot;
  if (options_.bench_slot) log_.tag = port_ + ": ";
  job_.progress = [this](const JobEnd* end) { Told(end); };
  result_.port = port_;
  result_.outcome = OutcomeOf(JobEnd{});
  progress_.station = job_.station;
  progress_.port = port_;
  progress_.phase = kPhaseIdle;
  // A bench's port is on the page from the start; the window's from its first job.
  if (reporter_ && options_.bench_slot) reporter_->Report(report_index_, progress_);
}

StationEngine::~StationEngine() {
  worker_.Stop();
  worker_.Join(kJoinTimeoutMs);
}

int StationEngine::LoadFiles() {
  if (options_.only_config) return 0;
  return uploader_.LoadFiles(folder_.settings().values().hwpath) == 0 ? 0 : -1;
}

RequestProblem StationEngine::Ask(const JobRequest& request, const FormChanges& changes,
                                  OrderRow* order) {
  JobRequest checked = request;
  OrderRow row;
  RequestProblem problem = CheckRequest(folder_, checked, changes, row);
  if (!problem.text.empty()) return problem;
  if (order) *order = row;
  SetRequest(checked);
  return {};
}

void StationEngine::SetRequest(const JobRequest& request) {
  auto next = std::make_shared<const JobRequest>(request);
  std::lock_guard lock(request_mutex_);
  request_ = std::move(next);
}

void StationEngine::Start() {
  log_.enabled = folder_.settings().values().fun_log == kLogAccessCode ? 1 : 0;
  worker_.Start();
}

bool StationEngine::PressGo() {
  {
    std::lock_guard lock(progress_mutex_);
    progress_ = StationState{};
    progress_.station = job_.station;
    progress_.port = port_;
    progress_.phase = "start";
  }
  return worker_.PressGo();
}

bool StationEngine::StopJob() {
  return worker_.StopJob();
}

void StationEngine::Stop() {
  worker_.Stop();
}

bool StationEngine::Join(std::uint32_t timeout_ms) {
  return worker_.Join(timeout_ms);
}

bool StationEngine::DemoUpload(const std::string& port_name,
                               const std::filesystem::path& image_file, StopRequest& pauses) {
  return StartDemoUpload(link_, port_name, busy(), image_file, pauses);
}

void StationEngine::LookedAt(std::int32_t boot_rate, std::int32_t firmware_rate) {
  std::lock_guard lock(request_mutex_);
  looked_boot_ = boot_rate;
  looked_firmware_ = firmware_rate;
}

void StationEngine::RatesToLook(std::int32_t found_boot, std::int32_t found_firmware,
                                std::vector<std::int32_t>& boot,
                                std::vector<std::int32_t>& firmware) {
  // Asked between jobs only (the watch looks while no job runs): the job's facts are its last
  // job's, and nothing writes them meanwhile.
  boot.clear();
  firmware.clear();
  const auto add = [](std::vector<std::int32_t>& to, std::int32_t rate) {
    if (rate > 0 && std::find(to.begin(), to.end(), rate) == to.end()) to.push_back(rate);
  };
  if (found_boot != 0 || found_firmware != 0) {
    add(boot, found_boot);
    add(boot, job_.facts.boot_rate);
    add(firmware, found_firmware);
    add(firmware, job_.facts.firmware_rate);
    if (job_.facts.firmware_rate != 0) add(firmware, job_.values.baudrate);
    if (!boot.empty() || !firmware.empty()) return;
  }
  TakeRateHints(job_, panel_.GetSelectedPortName());
  const std::vector<std::int32_t> every = SearchOrder(folder_.settings().values().baudrate_list, 0);
  boot = job_.boot_rate_hint != 0 ? std::vector<std::int32_t>{job_.boot_rate_hint} : every;
  firmware =
      job_.firmware_rate_hint != 0 ? std::vector<std::int32_t>{job_.firmware_rate_hint} : every;
}

StationState StationEngine::Progress() const {
  std::lock_guard lock(progress_mutex_);
  return progress_;
}

void StationEngine::ShowBetweenJobs(StationState state) {
  {
    std::lock_guard lock(progress_mutex_);
    progress_ = state;
  }
  if (reporter_) reporter_->Report(report_index_, std::move(state));
}

StationResult StationEngine::Result() const {
  std::lock_guard lock(result_mutex_);
  return result_;
}

JobProcedures StationEngine::Procedures() {
  // The procedures of a job, with the station's start and end around them.
  JobProcedures procedures = ProceduresFor(job_, uploader_, &folder_.record());
  procedures.started = [this, started = std::move(procedures.started)] {
    TakeRequest();
    started();
  };
  procedures.ended = [this](const JobEnd& end) { JobEnded(end); };
  procedures.shown = [this] { return status_line_.text(); };
  procedures.refused = [this] { return job_.refused; };
  return procedures;
}

void StationEngine::TakeRequest() {
  std::shared_ptr<const JobRequest> request;
  {
    std::lock_guard lock(request_mutex_);
    request = request_;
    job_.looked_boot_rate = std::exchange(looked_boot_, 0);
    job_.looked_firmware_rate = std::exchange(looked_firmware_, 0);
  }
  // What the job works on, as the request stood when it started.
  job_.work_order = request->work_order;
  job_.operator_name = request->operator_name;
  job_.wanted_id = request->wanted_id;
  job_.reuse_allowed = request->reuse_allowed;
  job_.shown_id = request->shown_id;
}

void StationEngine::JobEnded(const JobEnd& end) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - job_.facts.started_steady)
          .count();
  // A bench slot's port is free between jobs (a job that ended red may have left it open): a
  // hands-free watch looks at it then.
  if (options_.bench_slot) link_.Close();
  EndJob(job_, uploader_, end, folder_.record());
  StationResult result = ResultNow(end);
  result.seconds = seconds;
  {
    std::lock_guard lock(result_mutex_);
    result_ = result;
  }
  if (observer_) observer_(Progress(), &end);
}

void StationEngine::Told(const JobEnd* end) {
  StationState state = StateOfJob(job_, uploader_, end);
  // A bench's tile is the slot's port as the bench names it, whatever tty it is found under.
  if (options_.bench_slot) state.port = port_;
  {
    std::lock_guard lock(progress_mutex_);
    progress_ = state;
  }
  if (reporter_) reporter_->Report(report_index_, state);
  if (!end && observer_) observer_(state, nullptr);
}

StationResult StationEngine::ResultNow(const JobEnd& end) const {
  const JobFacts& f = job_.facts;
  StationResult r;
  r.port = port_;
  r.outcome = OutcomeOf(end, job_.refused);
  if (f.device_id_sent) r.device_id = f.device_id;
  r.device_id_programmed = IdentifierProgrammed(f);
  r.hw_version = f.hw_version;
  r.sw_version = f.sw_version;
  r.status = end.status;
  r.note = f.note;
  r.reason = RedReason(job_, uploader_, end);
  if (job_.refused) r.refusal = job_.reason;
  r.why = job_.reason;
  r.record_error = job_.record_error;
  r.stopped = end.stopped;
  r.stop_raised = stop_.requested();
  r.refused_by_order = job_.refused && job_.refused_by_order;
  r.refused_by_operator = job_.refused && job_.refused_by_operator;
  return r;
}

}  // namespace quellmark

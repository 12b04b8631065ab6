#include "ui/core/DialogCore.h"

#include <chrono>
#include <thread>
#include <utility>

#include "jobs/engine/FormPanel.h"
#include "protocol/DemoUpload.h"
#include "record/StationName.h"
#include "settings/AccessCodes.h"
#include "ui/core/DialogTemplate.h"
#include "ui/core/WindowFolder.h"
#include "ui/core/WindowStart.h"

namespace quellmark::ui {

DialogCore::DialogCore(OperatorPanel& panel)
    : folder(FolderUse::kJobs, kSettingsFileName), settings(folder.settings()), panel_(panel) {}

DialogCore::~DialogCore() {
  if (station_) {
    station_->Stop();
    station_->Join(kJoinTimeoutMs);
  }
  order.StopWatching();
  folder.End();
}

void DialogCore::ShowNextIdentifier() {
  if (!folder.ids() || !settings.IdProgrammingEnabled()) return;
  if (const auto next = folder.ids()->Next()) {
    settings.ShowDeviceId(*next);
    std::lock_guard lock(shown_mutex_);
    shown_id_ = *next;
  }
}

void DialogCore::Told(const StationState& state, const JobEnd* end) {
  if (!end) {
    if (state.percent) {
      percent_ = *state.percent;
    } else if (state.phase != "config") {
      percent_ = 0;  // a job starts, or its update looks for the boot loader
    }
    return;
  }
  // After the job's one ending, what the window shows of it.
  const StationResult result = station_->Result();
  // A refusal names what to mend, often more than the status box shows: said whole. After Exit's
  // stop (still raised) the window is going: nothing more.
  if (result.stop_raised) return;
  // Said once the job has ended: the box never stands over a Stop button.
  if (!result.refusal.empty() && !result.refused_by_operator && !result.stopped) {
    std::lock_guard lock(notice_mutex_);
    notice_ = result.refusal;
  }
  // The order's count as it stands after this board, on every bench of the line.
  if (order.on_order()) order.Reread();
  if (folder.ids() || order.on_order()) {
    ShowNextIdentifier();
    panel_.SettingsToForm();
  }
}

std::string DialogCore::TakeNotice() {
  if (JobRunning()) return {};
  std::lock_guard lock(notice_mutex_);
  return std::exchange(notice_, std::string());
}

std::vector<std::string> DialogCore::CheckSettings(const MovedHereQuestion& moved_here) {
  std::vector<std::string> problems = OpenWindowFolder(folder, moved_here, order);
  const bool usable = settings.load_error().empty();
  if (usable) reporter_ = OpenStationReporter(folder.record(), folder.line());
  // The window's one station: its port is the one the operator picked, read anew at every open.
  station_ = std::make_unique<StationEngine>(folder, panel_, std::string(), StationOptions{},
                                             reporter_.get());
  if (usable) {
    station_->Observe([this](const StationState& state, const JobEnd* end) { Told(state, end); });
    ShowNextIdentifier();
  }
  return problems;
}

std::string DialogCore::LoadProgram() {
  return LoadProgramFile(kProgramFileName, program_length) == 0 ? "" : "prog load failed!";
}

std::uint16_t DialogCore::ProgressUpper() const {
  // The program file's size in KiB, as a 16-bit value.
  return static_cast<std::uint16_t>(program_length / 1024);
}

void DialogCore::StartWorker() {
  station_->Start();
}

std::string DialogCore::LoadFirmware() {
  return station_->LoadFiles() == 0 ? "" : "zkhw load failed!";
}

void DialogCore::PressGo(const WindowOrder::Prompt& prompt, const WindowOrder::Tell& tell) {
  if (station_->busy()) {
    station_->StopJob();
    return;
  }
  if (prompt && !order.ReadyToStart(prompt, tell)) return;
  // What the job works on: the order the settings name, who works on it now, and the identifier
  // the form showed (one typed over it is asked for).
  JobRequest request;
  request.work_order = folder.work_order();
  request.operator_name = order.operator_name();
  {
    std::lock_guard lock(shown_mutex_);
    request.shown_id = shown_id_;
  }
  station_->SetRequest(request);
  station_->PressGo();
}

int DialogCore::ProgressPosition() const {
  return percent_.load() * ProgressUpper() / 100;
}

void DialogCore::HaltWorker(int min_ms, const std::function<void()>& serve) {
  const auto start = std::chrono::steady_clock::now();
  if (!station_) return;
  station_->Stop();
  // The worker may be waiting for the window to carry out a panel call: keep serving them. Join
  // waits 10 ms at a time; once the worker has ended, the rest of the pause sleeps as well.
  bool ended = false;
  while (!(ended = ended || station_->Join(10)) ||
         std::chrono::steady_clock::now() - start < std::chrono::milliseconds(min_ms)) {
    serve();
    if (ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DialogCore::RunDemoUpload(const std::string& port_name) {
  StopRequest pauses;
  station_->DemoUpload(port_name, kDemoImageFileName, pauses);
}

FormFields DialogCore::ShownForm() const {
  FormFields form = FormFromSettings(settings);
  order.ShowOn(form);
  return form;
}

FormFields DialogCore::ReadForm(const std::function<std::string(int id)>& text_of) {
  FormFields form;
  for (const auto& c : kFormControls) *form.Field(c.key) = text_of(c.id);
  return form;
}

void DialogCore::WriteForm(const FormFields& form,
                           const std::function<void(int id, const std::string& text)>& set_text) {
  FormFields fields = form;
  for (const auto& c : kFormControls) set_text(c.id, *fields.Field(c.key));
  set_text(kIdVersion, form.version);
}

}  // namespace quellmark::ui

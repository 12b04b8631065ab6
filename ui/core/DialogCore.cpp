#include "ui/core/DialogCore.h"

#include <chrono>
#include <thread>

#include "jobs/engine/FormPanel.h"
#include "protocol/DemoUpload.h"
#include "record/StationName.h"
#include "settings/AccessCodes.h"
#include "ui/core/DialogTemplate.h"
#include "ui/core/WindowFolder.h"
#include "ui/core/WindowStart.h"

namespace quellmark::ui {

DialogCore::DialogCore(OperatorPanel& panel)
    : folder(FolderUse::kJobs, kSettingsFileName),
      settings(folder.settings()),
      log(kEventLogFileName),
      job(settings, link, panel, log, stop),
      worker(panel, log, stop, Procedures()) {
  link.SetAbortFlag(&stop.flag());
  uploader.SetAbortFlag(&stop.flag());
  job.read_files_each_job = true;
}

DialogCore::~DialogCore() {
  worker.Stop();
  worker.Join(10 * 1000);
  order.StopWatching();
  folder.End();
}

void DialogCore::ShowNextIdentifier() {
  if (!job.ids || !settings.IdProgrammingEnabled()) return;
  if (const auto next = job.ids->Next()) {
    settings.DeviceId = *next;
    job.shown_id = *next;
  }
}

JobProcedures DialogCore::Procedures() {
  JobProcedures procedures = ProceduresFor(job, uploader, &folder.record());
  // Each job carries the operator named when it starts.
  procedures.started = [this, started = procedures.started] {
    job.operator_name = order.operator_name();
    if (started) started();
  };
  // After the job's one ending, what the window shows of it.
  procedures.ended = [this, ended = std::move(procedures.ended)](const JobEnd& end) {
    ended(end);
    // A refusal names what to mend, often more than the status box shows: said whole.
    if (job.refused && !job.refused_by_operator && !end.stopped && !stop.requested()) {
      job.panel.Alert(job.reason);
    }
    // The order's count as it stands after this board, on every bench of the line. After Exit's
    // stop (still raised) the window is going: nothing more.
    if (stop.requested()) return;
    if (order.on_order()) order.Reread();
    if (job.ids || order.on_order()) {
      ShowNextIdentifier();
      job.panel.SettingsToForm();
    }
  };
  return procedures;
}

std::vector<std::string> DialogCore::CheckSettings(const MovedHereQuestion& moved_here) {
  std::vector<std::string> problems = OpenWindowFolder(folder, moved_here, order);
  if (settings.load_error.empty()) {
    WorkIn(job, folder);
    reporter = OpenStationReporter(folder.record(), folder.line());
    job.progress = [this](const JobEnd* end) {
      StationState state = StateOfJob(job, uploader, end);
      if (!end) {
        if (state.percent) {
          percent_ = *state.percent;
        } else if (state.phase != "config") {
          percent_ = 0;  // a job starts, or its update looks for the boot loader
        }
      }
      reporter->Report(0, std::move(state));
    };
    ShowNextIdentifier();
  }
  return problems;
}

std::string DialogCore::LoadProgram() {
  return LoadProgramFile(kProgramFileName, program_length) == 0 ? "" : "prog load failed!";
}

std::uint16_t DialogCore::ProgressUpper() const {
  return ProgressRangeUpper(program_length);
}

void DialogCore::StartWorker() {
  log.enabled = settings.fun_log == kLogAccessCode ? 1 : 0;
  worker.Start();
}

std::string DialogCore::LoadFirmware() {
  return uploader.LoadFiles(settings.hwpath) == 0 ? "" : "zkhw load failed!";
}

void DialogCore::PressGo(const WindowOrder::Prompt& prompt, const WindowOrder::Tell& tell) {
  if (worker.busy()) {
    worker.StopJob();
    return;
  }
  if (prompt && !order.ReadyToStart(prompt, tell)) return;
  worker.PressGo();
}

int DialogCore::ProgressPosition() const {
  return percent_.load() * ProgressUpper() / 100;
}

void DialogCore::HaltWorker(int min_ms, const std::function<void()>& serve) {
  const auto start = std::chrono::steady_clock::now();
  worker.Stop();
  // The worker may be waiting for the window to carry out a panel call: keep serving them. Join
  // waits 10 ms at a time; once the worker has ended, the rest of the pause sleeps as well.
  bool ended = false;
  while (!(ended = ended || worker.Join(10)) ||
         std::chrono::steady_clock::now() - start < std::chrono::milliseconds(min_ms)) {
    serve();
    if (ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void DialogCore::RunDemoUpload(const std::string& port_name) {
  StopRequest pauses;
  StartDemoUpload(link, port_name, worker.busy(), kDemoImageFileName, pauses);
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

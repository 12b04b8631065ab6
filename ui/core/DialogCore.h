// What the operator window owns and does alike on every platform, whatever draws it: the folder,
// its one station (jobs/engine/StationEngine: the link, the firmware files, the event log, the
// worker), the steps of start-up that do not touch a control, and the form as text by control id.
// The window's thread calls it; the station's job tells it of its progress and end on the job's
// thread: what it keeps of them is the percent (atomic) and the identifier the form shows next
// (under shown_mutex_). The Qt window and the Win32 dialog differ only in how they draw the layout
// table and carry out the panel's calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/engine/JobWorker.h"
#include "jobs/engine/OperatorPanel.h"
#include "jobs/engine/StationEngine.h"
#include "jobs/engine/StationReporter.h"
#include "jobs/production/Folder.h"
#include "jobs/production/Form.h"
#include "settings/DeviceSettings.h"
#include "ui/core/WindowOrder.h"

namespace quellmark::ui {

class DialogCore {
 public:
  // Opens the working directory's folder (its settings read); the station is made once the
  // folder is prepared (CheckSettings).
  explicit DialogCore(OperatorPanel& panel);
  // Ends the worker, and gives the line's identifier block back.
  ~DialogCore();
  DialogCore(const DialogCore&) = delete;
  DialogCore& operator=(const DialogCore&) = delete;

  // Start-up, in the window's order. Each returns what the operator must be told, or nothing.
  // Settings that cannot be used (unreadable, a counter another Quellmark holds, a [Line] section
  // that cannot be used). The folder's identifiers (or the line's) are taken up here.
  // `moved_here` asks the operator whether this folder's bench is here now, when the folder was
  // copied or moved (Folder::PrepareJobs).
  std::vector<std::string> CheckSettings(const MovedHereQuestion& moved_here = {});
  // The program file: "prog load failed!" when it cannot be read.
  std::string LoadProgram();
  // Upper bound of the progress bar's range (0 .. this).
  std::uint16_t ProgressUpper() const;
  // True when the device-identifier controls are shown.
  bool IdControlsVisible() const { return settings.IdProgrammingEnabled(); }
  // Starts the station's worker (its event log on or off by its access code).
  void StartWorker();
  // The boot request and the image: "zkhw load failed!" when they cannot be loaded.
  std::string LoadFirmware();

  // The Go button: while no job runs it starts one (on a work order with no operator named, the
  // operator is asked first, `prompt`; no job when cancelled); while one runs it is the Stop
  // button, and the job ends at its next safe point, its row "stopped".
  void PressGo(const WindowOrder::Prompt& prompt = {}, const WindowOrder::Tell& tell = {});
  // True from a press that started a job until the job has ended.
  bool JobRunning() const { return station_ && station_->busy(); }
  // What the operator is to be told of the last job (its refusal, whole), once it has ended and
  // the Go button reads "Go" again: the window's refresh takes it and shows it in a message box.
  // Empty while a job runs, and once taken.
  std::string TakeNotice();
  // The Go button's caption: it follows the job.
  const char* GoCaption() const { return JobRunning() ? "Stop" : "Go"; }
  // Exit, Esc and the close box while a job runs ask this first; the window stays on No.
  static constexpr const char* kCloseQuestion =
      "A board is being programmed. Stop its job and close the window?\n\n"
      "Its row says \"stopped\"; the board is to be programmed again.";
  // Where the progress bar stands (0 .. ProgressUpper()): the update's blocks acknowledged, full
  // once the update is done, empty when a job starts.
  int ProgressPosition() const;
  // The window's menu: who works at the bench now; their name goes with the next job.
  void AskOperator(const WindowOrder::Prompt& prompt, const WindowOrder::Tell& tell) {
    order.AskOperator(prompt, tell);
  }
  // Stops the worker and waits for it for at least `min_ms`, calling `serve` meanwhile so that the
  // worker's pending panel calls are carried out.
  void HaltWorker(int min_ms, const std::function<void()>& serve);
  // The station's worker (the tests wait on it).
  JobWorker& worker() { return station_->worker(); }
  // The hidden demo button: refused while a job runs or the link is open.
  void RunDemoUpload(const std::string& port_name);

  // The form as the window shows it: the settings' values, and the order's where it sets them.
  FormFields ShownForm() const;
  // The form, as texts of the controls with the ids of the layout table.
  static FormFields ReadForm(const std::function<std::string(int id)>& text_of);
  static void WriteForm(const FormFields& form,
                        const std::function<void(int id, const std::string& text)>& set_text);

  // The working directory's folder: its settings, record, line, identifiers and orders.
  Folder folder;
  DeviceSettings& settings;
  std::uint32_t program_length = 0;
  // The work order the settings name, and who works on it.
  WindowOrder order;
  std::atomic<std::uint32_t> status_color{0};

 private:
  // The job's progress and end, on the job's thread.
  void Told(const StationState& state, const JobEnd* end);
  // Shows the next board's identifier, wherever it comes from, in the settings the form shows;
  // the identifier the form shows is what the next job compares the typed one with.
  void ShowNextIdentifier();

  OperatorPanel& panel_;
  // The update's percent as the job last told it.
  std::atomic<int> percent_{0};
  // Tells the line's page what the window's port does, from the first job on.
  std::unique_ptr<StationReporter> reporter_;
  // The identifier the form showed as the next one (the window's thread, and the job's end).
  std::mutex shown_mutex_;
  std::optional<std::uint16_t> shown_id_;
  // The last job's refusal until the window takes it (TakeNotice): set by the job's thread at
  // its end, taken by the window's.
  std::mutex notice_mutex_;
  std::string notice_;
  // Declared last: destroyed first, before what it works on.
  std::unique_ptr<StationEngine> station_;
};

}  // namespace quellmark::ui

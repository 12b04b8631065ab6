// One station: a port and the jobs that run on it, wired in one place for every front end (the
// command line's run and bench, the operator window, the bench window's slots, hands-free slots and
// the benchmarks). The engine owns the station's device link, firmware uploader, stop request,
// event log, job context, worker and its procedures; a front end gives the opened folder, the
// panel the job talks to, the port and a small options value, and says what the next jobs work on
// (JobRequest). Every job goes through the one gate (jobs/engine/Gate) before its board is touched
// and ends in the one ending (jobs/engine/Ending); a front end observes the end to show it.
//
// Threads. A job runs on the worker's thread and alone touches the job context, the link and the
// uploader while it runs. What other threads read of it goes through this engine only, each with
// one owner:
// - the request for the next jobs: a snapshot swapped whole under request_mutex_, copied by the
//   job as it starts (SetRequest may come from any thread, at any moment);
// - where the running job stands (Progress) and how the last job ended (Result): values written
//   by the job's thread under progress_mutex_ and result_mutex_, read by copy;
// - the folder's settings: the folder's DeviceSettings, whose values are read by copy and written
//   under its own lock (settings/DeviceSettings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/EventLog.h"
#include "jobs/engine/JobContext.h"
#include "jobs/engine/JobWorker.h"
#include "jobs/engine/StatusLine.h"
#include "jobs/engine/OperatorPanel.h"
#include "jobs/engine/Request.h"
#include "jobs/engine/StationReporter.h"
#include "record/StationState.h"
#include "serial/DeviceLink.h"
#include "serial/StopRequest.h"

namespace quellmark {

class Folder;

// How a station is made; everything else is the engine's.
struct StationOptions {
  // Only the configuration is written: no image is read, the boot loader is never woken.
  bool only_config = false;
  // One slot of a bench: the bench took the form for all its slots (Bench::TakeForm), so each
  // job takes its values and leaves the settings alone; each search starts where the slot's last
  // board answered; the slot's lines in the folder's one log carry its port, its tile is the port
  // as the bench names it, and its port is closed after every job (a hands-free watch looks at
  // it then).
  bool bench_slot = false;
};

// How the station's last job ended, for the front end that shows it.
struct StationResult {
  std::string port;
  std::string outcome;                     // green, red, stopped, refused
  std::optional<std::uint16_t> device_id;  // the identifier that went out
  bool device_id_programmed = false;       // false: a gap
  std::optional<std::uint16_t> hw_version;
  std::optional<std::uint16_t> sw_version;
  double seconds = 0;
  std::string status;        // the last status text
  std::string note;          // what the job noted beside it (no board answered)
  std::string reason;        // a red job: why, in the operator's words (RedReason)
  std::string refusal;       // a refused job: the gate's reason, whole
  std::string why;           // why its last procedure gave up, when one did (a counter not saved)
  std::string record_error;  // why its row is not in the record; empty when it is
  bool stopped = false;
  bool stop_raised = false;          // it ended under Exit's stop, still raised: nothing is shown
  bool refused_by_order = false;     // the order wants no more boards: the order's end
  bool refused_by_operator = false;  // the operator's own answer kept it: they know
};

class StationEngine {
 public:
  // Told on the job's thread: as the job goes on (`end` null), and once it has ended (after its
  // one ending, with the result already kept). Must not wait on anything slow.
  using Observer = std::function<void(const StationState& state, const JobEnd* end)>;

  // A station of `folder` (prepared for jobs) on `port` (a name, or a socket followed anew at
  // every open: the panel's port), talking to `panel`. `reporter`, when given, tells the line's
  // page what the port does, as port `report_index` of the folder's (a bench gives none for a
  // slot without a port). The worker is not started.
  StationEngine(Folder& folder, OperatorPanel& panel, std::string port, StationOptions options,
                StationReporter* reporter = nullptr, std::size_t report_index = 0);
  // Stops the worker and waits for it, bounded (kJoinTimeoutMs).
  ~StationEngine();
  StationEngine(const StationEngine&) = delete;
  StationEngine& operator=(const StationEngine&) = delete;

  // Reads the firmware image and the boot request (not with only_config): 0, or -1 with the
  // uploader's load_error. Every job reads them again at its gate.
  int LoadFiles();
  const FirmwareUploader& uploader() const { return uploader_; }
  // The update's blocks, for a printer's counters (read while a job runs: a glance, not a fact).
  std::int32_t blocks_acked() const { return uploader_.blocks_acked; }
  std::int32_t block_count() const { return uploader_.block_count; }

  // What the next jobs work on, checked by the gate's rules now (CheckRequest): kept when they
  // may start, else the problem, and nothing changes. `order` receives the order as it stands.
  RequestProblem Ask(const JobRequest& request, const FormChanges& changes = {},
                     OrderRow* order = nullptr);
  // What the next jobs work on, as it is (a bench gives every slot the request it checked once).
  void SetRequest(const JobRequest& request);
  // Told of every job's progress and end (the window's progress bar, its next identifier).
  void Observe(Observer observer) { observer_ = std::move(observer); }

  // Starts the worker thread (once); the event log on or off by its access code.
  void Start();
  // Go: a job starts when none is requested or running (true then).
  bool PressGo();
  // The running job ends at its next safe point, its row "stopped"; false when none runs.
  bool StopJob();
  // The worker touches nothing any more from its next pause on (Exit); Join waits for it.
  void Stop();
  bool Join(std::uint32_t timeout_ms);
  // A job is requested or running.
  bool busy() const { return worker_.busy(); }
  bool start_flag() const { return worker_.start_flag(); }
  std::uint64_t jobs_finished() const { return worker_.jobs_finished(); }
  void WaitForJobs(std::uint64_t count) { worker_.WaitForJobs(count); }
  JobWorker& worker() { return worker_; }

  // The hidden demo upload on the station's link: refused while a job runs or the link is open
  // (protocol/DemoUpload). True when it ran.
  bool DemoUpload(const std::string& port_name, const std::filesystem::path& image_file,
                  StopRequest& pauses);

  // A hands-free slot's look found the next job's board at these rates (0: not looked): the
  // job's searches start there. Taken by the next job alone.
  void LookedAt(std::int32_t boot_rate, std::int32_t firmware_rate);
  // Where a hands-free watch looks for a board: the rates the station's boards answered at (the
  // record's, the line's, the last job's), every rate of the search when none is known; after a
  // job, where that board answered (`found`: the look that started it).
  void RatesToLook(std::int32_t found_boot, std::int32_t found_firmware,
                   std::vector<std::int32_t>& boot, std::vector<std::int32_t>& firmware);

  // Where the running job stands, as its thread last told it.
  StationState Progress() const;
  // Replaces what the tile shows between jobs (a hands-free slot's watch).
  void ShowBetweenJobs(StationState state);
  // How the last job ended.
  StationResult Result() const;
  // The name the station's rows carry.
  const std::string& station() const { return job_.station; }

 private:
  JobProcedures Procedures();
  void TakeRequest();
  void JobEnded(const JobEnd& end);
  void Told(const JobEnd* end);
  StationResult ResultNow(const JobEnd& end) const;

  Folder& folder_;
  OperatorPanel& panel_;
  // The panel as the job and its worker talk to it: what the status line last said is kept.
  StatusLine status_line_;
  std::string port_;
  StationOptions options_;
  StationReporter* reporter_;
  std::size_t report_index_;
  Observer observer_;

  EventLog log_;
  FirmwareUploader uploader_;
  DeviceLink link_;
  StopRequest stop_;
  JobContext job_;

  mutable std::mutex request_mutex_;
  std::shared_ptr<const JobRequest> request_;
  std::int32_t looked_boot_ = 0;
  std::int32_t looked_firmware_ = 0;

  mutable std::mutex progress_mutex_;
  StationState progress_;
  mutable std::mutex result_mutex_;
  StationResult result_;

  // Declared last: destroyed first, before what it works on.
  JobWorker worker_;
};

}  // namespace quellmark

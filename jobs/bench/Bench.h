// Several boards at once: one job per port, all at the same time, each with its own settings
// record, link, uploader, stop request and worker, on the same procedures as the window. The
// identifiers come from the folder's one counter, reserved for each board before it is sent;
// each port remembers the rates at which its previous board answered.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "firmware/FirmwareUploader.h"
#include "jobs/engine/EventLog.h"
#include "jobs/engine/FormPanel.h"
#include "jobs/bench/HandsFree.h"
#include "jobs/production/IdentifierCounter.h"
#include "jobs/engine/JobContext.h"
#include "jobs/engine/JobWorker.h"
#include "jobs/engine/StationReporter.h"
#include "jobs/production/Folder.h"
#include "record/ProductionRecord.h"
#include "serial/DeviceLink.h"
#include "serial/StopRequest.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

// How one port's job of a round ended.
struct BenchResult {
  std::string port;
  std::string outcome;  // green, red, stopped
  std::optional<std::uint16_t> device_id;
  bool device_id_programmed = false;  // false: a gap
  std::optional<std::uint16_t> hw_version;
  std::optional<std::uint16_t> sw_version;
  double seconds = 0;
  std::string status;        // the last status text
  std::string note;          // what the job noted beside it (no board answered)
  std::string reason;        // a red job: why, in the operator's words (RedReason)
  std::string record_error;  // why its row is not in the record; empty when it is
  bool refused_by_order = false;  // refused because the order wants no more boards
};

// One port of a bench.
struct BenchStation {
  BenchStation(DeviceSettings& settings, std::string port, bool only_config,
               FormPanel::StatusSink sink);

  std::string port;
  DeviceSettings& settings;  // the folder's, shared by every station
  EventLog log;
  FirmwareUploader uploader;
  DeviceLink link;
  StopRequest stop;
  FormPanel panel;
  JobContext job;
  JobEnd last_end;
  double last_seconds = 0;
  // The job as its own thread last told it (phase, percent, identifier, note), for the window.
  mutable std::mutex progress_mutex;
  StationState progress;
  // How its last job ended (Bench::ResultOf), written by the job's thread as the job ends.
  mutable std::mutex result_mutex;
  BenchResult result;
  // The number of jobs the worker will have finished once the job started last has ended.
  std::atomic<std::uint64_t> target{0};
  // Starting a job is one step at a time, from the operator's thread or the slot's watch.
  std::mutex start_mutex;
  std::unique_ptr<JobWorker> worker;  // started by Bench, destroyed after the watch
  // The slot's watch while it is hands-free; ended first.
  std::unique_ptr<HandsFreeSlot> hands_free;
};

class Bench {
 public:
  // Status texts of station `index`.
  using Sink = std::function<void(std::size_t index, const std::string& text, std::uint32_t color)>;

  // The jobs work in `folder` (prepared for jobs): its settings, saved with the values the boards
  // are to receive, its identifiers, record, line and orders. Each port's image is loaded now
  // (not with `only_config`). `reporter`, when given, tells the line's page what each port does.
  Bench(Folder& folder, const std::vector<std::string>& ports, bool only_config, Sink sink,
        std::unique_ptr<StationReporter> reporter = nullptr);
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  std::size_t size() const { return stations_.size(); }
  BenchStation& station(std::size_t index) { return *stations_[index]; }

  // Starts every port's job at once.
  void StartRound();
  // Starts station `index`'s job when it has none running; false when it has.
  bool StartStation(std::size_t index);
  // Station `index`'s job ends at its next safe point, its row "stopped" (the others run on);
  // false when it has none running.
  bool StopStation(std::size_t index);
  // True from StartStation until that job has ended.
  bool StationRunning(std::size_t index) const;
  // How station `index`'s last job ended.
  BenchResult ResultOf(std::size_t index) const;
  // Puts another port in the place of station `index`, which must have no job running: a station
  // of its own (settings, link, worker) for it.
  bool SetPort(std::size_t index, const std::string& port);
  // The values and the choice the next jobs start with (jobs running keep theirs).
  void SetForm(const FormFields& form, bool only_config);
  // The work order the next jobs work on (none when `work_order` is empty; the folder's until
  // told), and who runs the bench (jobs running keep theirs).
  void SetOrder(const std::string& work_order, const std::string& operator_name);
  // Waits up to `timeout_ms` for every job of the round to end; true when they all have.
  bool WaitRound(std::uint32_t timeout_ms);
  // How the round's jobs ended, by port.
  std::vector<BenchResult> Results() const;
  // Where a station's job stands as its thread last told it.
  StationState Progress(std::size_t index) const;
  // Stops every job (their rows are written as stopped) and waits for the workers; false when
  // one did not end within `timeout_ms`. Every slot's watch ends first.
  bool Stop(std::uint32_t timeout_ms);

  // Station `index` hands-free (HandsFreeSlot): its job starts when a board is put in and the
  // slot waits for the board to be taken out after it; off, it starts by StartStation again (a
  // job running runs to its end).
  void SetHandsFree(std::size_t index, bool on,
                    HandsFreeSlot::Timing timing = HandsFreeSlot::Timing{});
  // kOff when the station starts by its key.
  HandsFreeState HandsFree(std::size_t index) const;
  // Jobs station `index` has finished since the bench began.
  std::uint64_t JobsFinished(std::size_t index) const;

 private:
  std::unique_ptr<BenchStation> MakeStation(std::size_t index, const std::string& port);

  // The folder: its settings keep the stations' boards' versions and the counter.
  Folder& folder_;
  bool only_config_;
  Sink sink_;
  std::optional<FormFields> form_;
  std::string work_order_;
  std::string operator_name_;
  // Declared before the stations: it outlives their workers.
  std::unique_ptr<StationReporter> reporter_;
  // The state a station's tile shows while its watch waits (HandsFreeSlot's told).
  void ShowHandsFree(std::size_t index, HandsFreeState state, const std::string& note);

  std::vector<std::unique_ptr<BenchStation>> stations_;
};

}  // namespace quellmark

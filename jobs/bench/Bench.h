// Several boards at once: one station per port (jobs/engine/StationEngine: its own link, uploader,
// stop request and worker, on the same procedures as the window), all at the same time. The
// identifiers come from the folder's one counter, reserved for each board before it is sent;
// each port remembers the rates at which its previous board answered. The bench's form, order
// and operator are one value (BenchRequest) swapped whole; a station's progress and result are
// its engine's.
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

#include "jobs/bench/HandsFree.h"
#include "jobs/engine/FormPanel.h"
#include "jobs/engine/Request.h"
#include "jobs/engine/StationEngine.h"
#include "jobs/engine/StationReporter.h"
#include "jobs/production/Folder.h"
#include "jobs/production/Form.h"
#include "settings/DeviceSettings.h"

namespace quellmark {

// How one port's job of a round ended.
using BenchResult = StationResult;

// One port of a bench: its panel (the form the bench took for all its slots) and its station.
struct BenchStation {
  std::string port;
  FormPanel panel;
  std::unique_ptr<StationEngine> engine;
  // The number of jobs the worker will have finished once the job started last has ended.
  std::atomic<std::uint64_t> target{0};
  // Starting a job is one step at a time, from the operator's thread or the slot's watch.
  std::mutex start_mutex;
  // The slot's watch while it is hands-free; ended before the station.
  std::unique_ptr<HandsFreeSlot> hands_free;

  BenchStation(DeviceSettings& settings, std::string port_name, bool only_config,
               FormPanel::StatusSink sink)
      : port(std::move(port_name)), panel(settings, port, only_config, std::move(sink)) {}
};

// What the bench's next jobs start with, as one value: swapped whole under Bench::request_mutex_
// by the operator's thread, copied by whichever thread starts a slot's job (the operator's, or a
// hands-free slot's watch).
struct BenchRequest {
  std::optional<FormFields> form;  // the form taken last; the settings' until one is
  bool only_config = false;
  JobRequest job;  // the work order and who runs the bench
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
  // Station `index` as the front ends show it (its uploader's counters, its last reason).
  const StationEngine& station(std::size_t index) const { return *stations_[index]->engine; }

  // What the next jobs work on (the order, who runs the bench, an identifier asked for among the
  // form's `changes`), checked by the gate's rules now: kept when the jobs may start, else the
  // problem. `order` receives the order as it stands.
  RequestProblem Ask(const std::string& work_order, const std::string& operator_name,
                     const FormChanges& changes = {}, OrderRow* order = nullptr);
  // The form, taken once for all the slots (the gate's TakeBenchForm: the keys of `order_keys`
  // keep the folder's own values, a DeviceId typed over `shown_id` is checked), for the jobs
  // started next with `only_config`. Empty, or what is wrong (nothing changes then).
  std::string TakeForm(const FormFields& form, bool only_config,
                       const std::vector<std::string>& order_keys = {},
                       std::optional<std::uint16_t> shown_id = std::nullopt);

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
  // True while any station's job runs.
  bool AnyRunning() const;
  // Puts another port in the place of station `index`, which must have no job running: a station
  // of its own (link, worker) for it.
  bool SetPort(std::size_t index, const std::string& port);
  // The work order the next jobs work on (none when `work_order` is empty; the folder's until
  // told), and who runs the bench (jobs running keep theirs), as the window's order checked them.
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
  std::shared_ptr<const BenchRequest> Request() const;
  void Swap(const std::function<void(BenchRequest&)>& change);

  // The folder: its settings keep the stations' boards' versions and the counter.
  Folder& folder_;
  const bool only_config_;  // the stations read no image
  Sink sink_;
  mutable std::mutex request_mutex_;
  std::shared_ptr<const BenchRequest> request_;
  // Declared before the stations: it outlives their workers.
  std::unique_ptr<StationReporter> reporter_;
  // The state a station's tile shows while its watch waits (HandsFreeSlot's told).
  void ShowHandsFree(std::size_t index, HandsFreeState state, const std::string& note);

  std::vector<std::unique_ptr<BenchStation>> stations_;
};

}  // namespace quellmark

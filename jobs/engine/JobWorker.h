// The background worker that runs one job per start request: up to five firmware-update attempts
// (unless "Only update config" is ticked), then up to five configuration attempts, reporting in the
// status line and the event log.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/engine/EventLog.h"
#include "jobs/engine/OperatorPanel.h"
#include "serial/StopRequest.h"

namespace quellmark {

// Returned by a procedure that gave way to a stop request. Nobody reports it: once a stop is
// requested, the worker touches nothing any more.
inline constexpr std::int32_t kStopped = -1000;
// Returned by a procedure that gave up for a reason another attempt cannot mend: a form value
// that does not fit, settings that cannot be read or saved, no firmware image, a port that has
// gone away. The job ends at once, in red, with the procedure's reason as its text.
inline constexpr std::int32_t kAbandoned = -100;
// How long a front end waits for a worker that was told to stop: it gives way within a read
// time-out, far sooner.
inline constexpr std::uint32_t kJoinTimeoutMs = 10 * 1000;

// How a job ended, for the production record.
struct JobEnd {
  bool only_config = false;
  bool stopped = false;             // it gave way to a stop request (StopJob or Stop)
  std::uint32_t color = kStatusBlack;  // the status line's last colour
  std::string status;               // the worker's last status text
  std::vector<std::int32_t> update_results;
  std::vector<std::int32_t> config_results;
};

struct JobProcedures {
  std::function<std::int32_t()> update;     // RunUpdate: 0 on success
  std::function<std::int32_t()> configure;  // RunConfiguration: 0 on success
  std::function<std::string()> reason;      // why the last procedure returned kAbandoned
  std::function<void()> started = {};       // when a job starts; may be empty
  // When a job has ended, before it counts as finished, and when it gave way to a stop request
  // (after Stop it must leave the panel alone: the stop request is still raised then; after
  // StopJob it is lowered again); may be empty.
  std::function<void(const JobEnd&)> ended = {};
  // The status line's text as the operator last saw it (a job stopped records it); may be empty.
  std::function<std::string()> shown = {};
  // Whether the last procedure that returned kAbandoned refused the job before its board was
  // touched; may be empty.
  std::function<bool()> refused = {};
};

class JobWorker {
 public:
  static constexpr int kUpdateAttempts = 5;
  static constexpr int kConfigAttempts = 5;

  JobWorker(OperatorPanel& panel, EventLog& log, StopRequest& stop, JobProcedures procedures);
  // Stops the worker and waits for it.
  ~JobWorker();
  JobWorker(const JobWorker&) = delete;
  JobWorker& operator=(const JobWorker&) = delete;

  // Starts the worker thread (once).
  void Start();

  // Raises the start flag when no job is requested or running: true when a job starts now.
  bool PressGo();
  bool start_flag() const { return start_flag_.load(); }
  // True while a job is requested or running: nothing else may use the device link then.
  bool busy() const { return start_flag_.load() || in_job_.load(); }

  // The Stop button: the running job ends at its next safe point (the procedures give way as to
  // Stop: nothing half-said to the board that the job's facts do not hold), its end is reported
  // as stopped and counted as finished, and the worker waits for the next press (a job requested
  // and not begun yet ends so at once). Returns at once; false when no job was requested or
  // running.
  bool StopJob();

  // Asks the worker to stop (Exit, closing the window) and returns at once. From its next pause or
  // blocking call on, the worker touches neither the panel, the settings nor the port.
  void Stop();
  // Waits until the worker thread has ended; false when it is still running after `timeout_ms`.
  bool Join(std::uint32_t timeout_ms);

  // Number of jobs that have ended; WaitForJobs blocks until `count` have (or the worker stopped).
  std::uint64_t jobs_finished() const { return jobs_finished_.load(); }
  void WaitForJobs(std::uint64_t count);

 private:
  void Run();
  // One job; false when it gave way to a stop request.
  bool RunJob();
  bool Show(const std::string& text);
  bool SetColor(std::uint32_t color);
  // Reports the end of the job (`ended`) and counts it as finished.
  void EndJob();
  // Reports end_ as it stands and counts the job as finished.
  void FinishJob();
  // Ends the job in red with the reason of an abandoned procedure. False on a stop request.
  bool EndAbandoned();

  OperatorPanel& panel_;
  EventLog& log_;
  StopRequest& stop_;
  JobProcedures procedures_;

  std::atomic<bool> start_flag_{false};
  std::atomic<std::uint64_t> jobs_finished_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> in_job_{false};
  // Stop was asked: the worker ends (StopJob only ends a job).
  std::atomic<bool> quitting_{false};
  bool job_stop_ = false;  // StopJob raised the stop request for the running job
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  std::string status_;
  JobEnd end_;
};

}  // namespace quellmark

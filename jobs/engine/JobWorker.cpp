#include "jobs/engine/JobWorker.h"

#include <chrono>

namespace quellmark {
namespace {

constexpr std::uint32_t kSecondMs = 1000;

}  // namespace

JobWorker::JobWorker(OperatorPanel& panel, EventLog& log, StopRequest& stop,
                     JobProcedures procedures)
    : panel_(panel), log_(log), stop_(stop), procedures_(std::move(procedures)) {}

JobWorker::~JobWorker() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void JobWorker::Start() {
  if (thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread([this] {
    Run();
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    changed_.notify_all();
  });
}

bool JobWorker::PressGo() {
  {
    std::lock_guard lock(mutex_);
    if (start_flag_.load() || in_job_.load() || quitting_.load()) return false;
    start_flag_ = true;
  }
  changed_.notify_all();
  return true;
}

bool JobWorker::StopJob() {
  {
    std::lock_guard lock(mutex_);
    if (!in_job_.load() && !start_flag_.load()) return false;
    // A job requested and not begun yet begins stopped: it ends like any stopped job (its row,
    // counted as finished), so that whoever waits for it sees it end.
    job_stop_ = true;
    stop_.Request();
  }
  changed_.notify_all();
  return true;
}

void JobWorker::Stop() {
  {
    // Under the lock: a job stop that lowers the request again cannot lower this one.
    std::lock_guard lock(mutex_);
    quitting_ = true;
    stop_.Request();
  }
  changed_.notify_all();
}

bool JobWorker::Join(std::uint32_t timeout_ms) {
  if (!thread_.joinable()) return true;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [this] { return !running_.load(); })) {
      return false;
    }
  }
  thread_.join();
  return true;
}

void JobWorker::WaitForJobs(std::uint64_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return jobs_finished_.load() >= count || !running_.load(); });
}

void JobWorker::Run() {
  for (;;) {
    {
      // Idle: a press of Go wakes the worker at once.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return start_flag_.load() || quitting_.load(); });
      if (quitting_.load()) return;
      in_job_ = true;
    }
    end_ = JobEnd{};
    if (procedures_.started) procedures_.started();
    const bool ended = RunJob();
    bool go_on = ended;
    if (!ended) {
      end_.stopped = true;
      // Where the job was as the operator saw it: a procedure's own progress ("update  43")
      // comes after the worker's last step ("start update").
      end_.status = procedures_.shown ? procedures_.shown() : status_;
      if (end_.status.empty()) end_.status = status_;
      {
        // A job stop (Stop button) is over once the job gave way: the request is lowered again
        // for the ending and the jobs after it. Exit's stays raised.
        std::lock_guard lock(mutex_);
        if (!quitting_.load()) {
          stop_.Clear();
          go_on = true;
        }
      }
      if (go_on) {
        // The operator sees the stop; the row keeps where the job was when it came.
        SetColor(kStatusBlack);
        panel_.ShowStatus("stopped");
        FinishJob();
      } else if (procedures_.ended) {
        procedures_.ended(end_);
      }
    }
    if (!go_on) {
      // Exit's stop: the worker ends with the job (a finished job ended in FinishJob).
      {
        std::lock_guard lock(mutex_);
        in_job_ = false;
        job_stop_ = false;
      }
      changed_.notify_all();
      return;
    }
  }
}

bool JobWorker::Show(const std::string& text) {
  status_ = text;
  panel_.ShowStatus(status_);
  return !stop_.requested();
}

bool JobWorker::SetColor(std::uint32_t color) {
  end_.color = color;
  panel_.SetStatusColor(color);
  return !stop_.requested();
}

void JobWorker::EndJob() {
  end_.status = status_;
  FinishJob();
}

void JobWorker::FinishJob() {
  if (procedures_.ended) procedures_.ended(end_);
  {
    // At once, under one lock: whoever sees the job counted sees the worker idle, so that a
    // press of Go right after the end starts the next job (and a Stop then has nothing to stop).
    std::lock_guard lock(mutex_);
    start_flag_ = false;
    in_job_ = false;
    // A job stop that came as the job ended by itself has nothing left to stop.
    if (job_stop_ && !quitting_.load()) stop_.Clear();
    job_stop_ = false;
    ++jobs_finished_;
  }
  changed_.notify_all();
}

bool JobWorker::EndAbandoned() {
  const std::string reason = procedures_.reason ? procedures_.reason() : std::string();
  const bool refused = procedures_.refused && procedures_.refused();
  if (!SetColor(refused ? kStatusRefused : kStatusRed) || !Show(reason.empty() ? "fail" : reason)) {
    return false;
  }
  EndJob();
  return true;
}

bool JobWorker::RunJob() {
  std::int32_t update_result = 1;
  if (!SetColor(kStatusBlack)) return false;
  const bool only_config = panel_.OnlyUpdateConfig();
  end_.only_config = only_config;
  if (stop_.requested()) return false;

  if (only_config) {
    update_result = 0;
  } else {
    bool updated = false;
    for (int attempt = 0; attempt < kUpdateAttempts && !updated; ++attempt) {
      if (!Show("") || !Show("start update")) return false;
      update_result = procedures_.update();
      // An attempt a stop cut short counts too: the row says how far the job got.
      end_.update_results.push_back(update_result);
      if (stop_.requested()) return false;
      if (update_result == kAbandoned) {
        log_.Printf("update %d, r_update_end%d\r\n", update_result, 0);
        return EndAbandoned();
      }
      for (int second = 0; second < 3; ++second) {
        if (!stop_.Pause(kSecondMs)) return false;
      }
      log_.Printf("update %d, r_update_end%d\r\n", update_result, 0);
      if (update_result == 0) {
        if (!Show("update ok") || !stop_.Pause(kSecondMs) || !Show(status_ + ".")) return false;
        updated = true;
      } else {
        update_result = -1;
        if (!Show("update fail")) return false;
      }
    }
    if (!updated) {
      start_flag_ = false;
      if (!SetColor(kStatusRed) || !Show("update fail")) return false;
      EndJob();
      return true;
    }
  }

  for (int attempt = 0; attempt < kConfigAttempts; ++attempt) {
    if (!stop_.Pause(kSecondMs)) return false;
    status_ = "start config setting";
    if (!stop_.Pause(kSecondMs) || !Show(status_)) return false;
    const std::int32_t result = procedures_.configure();
    end_.config_results.push_back(result);
    if (stop_.requested()) return false;
    log_.Printf("config return:%d, update:%d\r\n", result, update_result);
    if (result == kAbandoned) return EndAbandoned();
    if (result == 0) {
      if (!SetColor(kStatusGreen) || !Show("config setting ok")) return false;
      panel_.SetProgressRange();
      if (stop_.requested()) return false;
      EndJob();
      return true;
    }
  }
  if (!SetColor(kStatusRed) || !Show("fail")) return false;
  EndJob();
  return true;
}

}  // namespace quellmark

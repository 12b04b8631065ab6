/*
 * Runs jobs on several ports side by side, with one station per port holding its own settings,
 * log, panel, uploader and worker. The constructor wires up and starts the workers. A round then
 * presses go on them, waits until their finished counts reach the targets noted at its start, and
 * reads the outcomes that the ended callbacks left in the stations. The stations share the
 * caller's identifier source and production record.
 */
#include "jobs/Bench.h"

#include <chrono>
#include <thread>

#include "jobs/Recording.h"
#include "serial/PortDiscovery.h"
#include "settings/AccessCodes.h"

namespace quellmark {

BenchStation::BenchStation(const std::filesystem::path& settings_file, std::string port_name,
                           bool only_config, FormPanel::StatusSink sink)
    : port(std::move(port_name)),
      settings(settings_file),
      log(settings_file.parent_path() / kEventLogFileName),
      panel(settings, port, only_config, std::move(sink)),
      job(settings, link, panel, log, stop) {
  panel.save_settings = false;
  // A port named by its socket follows the adapter there, whatever name it comes back under.
  if (!PortAtPlace(port).empty()) {
    // The lambda holds its own copy of the original name, so the lookup stays tied to that socket
    // even if the port field changes.
    panel.port_source = [place = port] { return PortAtPlace(place); };
  }
  log.enabled = settings.fun_log == kLogAccessCode ? 1 : 0;
  link.SetAbortFlag(&stop.flag());
  uploader.SetAbortFlag(&stop.flag());
  job.remember_rates = true;
}

Bench::Bench(DeviceSettings& settings, const std::vector<std::string>& ports, bool only_config,
             const ProductionRecord* record, Sink sink, IdentifierSource* ids,
             bool record_for_line) {
  for (std::size_t i = 0; i < ports.size(); ++i) {
    auto station = std::make_unique<BenchStation>(
        settings.file(), ports[i], only_config,
        [sink, i](const std::string& text, std::uint32_t color) {
          if (sink) sink(i, text, color);
        });
    BenchStation& s = *station;
    s.job.ids = ids;
    s.job.record_for_line = record_for_line;
    if (!only_config) s.uploader.LoadFiles(s.settings.hwpath);
    s.job.read_files_each_job = true;
    JobProcedures procedures = ProceduresFor(s.job, s.uploader, record);
    // Capturing the station by reference holds because it lives on the heap: moving its unique_ptr
    // into stations_ does not move the station. The record is kept as a pointer, so it must
    // outlive the workers.
    procedures.ended = [&s, record](const JobEnd& end) {
      if (record) RecordJob(s.job, s.uploader, end, *record);
      s.last_end = end;
      s.last_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                     s.job.facts.started_steady).count();
    };
    s.worker = std::make_unique<JobWorker>(s.panel, s.log, s.stop, std::move(procedures));
    s.worker->Start();
    stations_.push_back(std::move(station));
  }
  // With targets of 0, a WaitRound before the first StartRound returns true at once.
  round_target_.assign(stations_.size(), 0);
}

Bench::~Bench() { Stop(10 * 1000); }

void Bench::StartRound() {
  for (std::size_t i = 0; i < stations_.size(); ++i) {
    auto& worker = *stations_[i]->worker;
    // Noted before the press: with 3 jobs finished the target is 4. Read afterwards, a job that
    // had already ended would make it 5, and the wait would run to its timeout.
    round_target_[i] = worker.jobs_finished() + 1;
    if (!worker.start_flag()) worker.PressGo();
  }
}

bool Bench::WaitRound(std::uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    bool all = true;
    for (std::size_t i = 0; i < stations_.size(); ++i) {
      all = all && stations_[i]->worker->jobs_finished() >= round_target_[i];
    }
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<BenchResult> Bench::Results() const {
  std::vector<BenchResult> results;
  for (const auto& s : stations_) {
    const JobFacts& f = s->job.facts;
    BenchResult r;
    r.port = s->port;
    r.outcome = OutcomeOf(s->last_end, s->job.refused);
    if (f.device_id_sent) r.device_id = f.device_id;
    r.device_id_programmed = IdentifierProgrammed(f);
    r.hw_version = f.hw_version;
    r.sw_version = f.sw_version;
    r.seconds = s->last_seconds;
    r.status = s->last_end.status;
    r.record_error = s->job.record_error;
    results.push_back(std::move(r));
  }
  return results;
}

bool Bench::Stop(std::uint32_t timeout_ms) {
  for (auto& s : stations_) s->worker->Stop();
  bool all = true;
  // Join stands left of && so that a station is still joined after an earlier one failed. Each
  // gets the full timeout, not a share of it.
  for (auto& s : stations_) all = s->worker->Join(timeout_ms) && all;
  return all;
}

}  // namespace quellmark

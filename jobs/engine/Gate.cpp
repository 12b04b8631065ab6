#include "jobs/engine/Gate.h"

#include <optional>
#include <string>
#include <vector>

#include "jobs/engine/OrderPlace.h"
#include "jobs/production/IdentifierCounter.h"
#include "jobs/production/Identifiers.h"
#include "jobs/production/OrderBook.h"
#include "record/Text.h"

namespace quellmark {

namespace {

// Refused before any board was touched: the row says so, and no identifier is spent.
std::int32_t Refuse(JobContext& job, std::string reason) {
  job.refused = true;
  return Abandon(job, std::move(reason));
}

// The window: a DeviceId typed over the one the form showed is asked for; one a board may hold
// is programmed again only when the operator says so (the rule of jobs/Identifiers).
std::int32_t TakeWantedIdentifier(JobContext& job) {
  if (!job.ids || !ProgramsIdentifier(job) || job.facts.device_id || !job.shown_id) return 0;
  // Each job of the window asks anew: a repeat allowed once is not allowed again.
  job.wanted_id.reset();
  job.reuse_allowed = false;
  const std::uint16_t typed = job.values.DeviceId;
  if (typed == *job.shown_id) return 0;
  if (!job.ids->TakesWanted()) {
    return Refuse(job, "DeviceID " + std::to_string(typed) +
                           ": on a line the identifier comes from the line's counter (the next "
                           "board gets " + std::to_string(*job.shown_id) + ")");
  }
  job.wanted_id = typed;
  if (!job.record) return 0;
  const WantedAnswer answer = WantedIdentifier(*job.record, false, typed, *job.shown_id);
  if (answer.kind != WantedAnswer::Kind::kRepeat) return 0;
  if (job.stop.requested()) return kStopped;
  const bool held = answer.went_to_a_board;
  if (!job.panel.Confirm(answer.why + (held ? ". Program it again?" : ". Program it?"))) {
    job.refused_by_operator = held;
    return Refuse(job, "refused: " + answer.why);
  }
  job.reuse_allowed = true;
  return 0;
}

// The form's values for the board. A settings file without baudrate reads it as 1, which no
// board takes: that is said as what it is.
std::int32_t TakeJobForm(JobContext& job) {
  if (auto refused = TakeFormValues(job.panel.ReadForm(), job.values)) {
    std::string why = *refused;
    if (job.settings.Absent("baudrate") && job.settings.values().baudrate == 1) {
      why = job.settings.file().filename().string() +
            " holds no baudrate (the output rate), so the form's is 1: give the board's output rate "
            "in the form, or baudrate= in the file; " + why;
    }
    return Refuse(job, why);
  }
  return 0;
}

// The form's values into the folder's settings, saved: the keys the job's order sets keep the
// folder's own values, and with identifiers handed out DeviceId is the counter's.
std::int32_t SaveJobForm(JobContext& job) {
  DeviceSettings& s = job.settings;
  if (!job.form_into_settings) return 0;
  std::vector<std::string> kept;
  if (job.facts.order) {
    OrderValues order;
    ParseOrderValues(job.facts.order->settings, order);
    for (const auto& [key, value] : order) kept.push_back(key);
  }
  if (job.ids) kept.emplace_back("DeviceId");
  PutBoardValues(job.values, s, kept);
  // An identifier goes to a board only when the counter that moves past it can be saved; and
  // nothing runs on settings whose file could not be read.
  if (s.Save() != 0 && (s.IdProgrammingEnabled() || !s.load_error().empty())) {
    return Abandon(job, s.save_error());
  }
  return 0;
}

// With a shared counter and identifiers programmed, reserves this job's identifier unless it has
// one: 0, or kAbandoned when none can be reserved. Without either, 0 and nothing happens.
std::int32_t ReserveIdentifier(JobContext& job) {
  if (!job.ids || !ProgramsIdentifier(job) || job.facts.device_id) return 0;
  IdentifierTake take{.job_uid = job.facts.uid,
                      .station = job.station,
                      .port = job.facts.port,
                      .wanted = job.wanted_id,
                      .reuse_allowed = job.reuse_allowed};
  std::string error;
  if (error = job.ids->SettleKept(); !error.empty()) {
    return Abandon(job,
                   "no DeviceId is handed out while an earlier one is not settled in the "
                   "record: " +
                       error);
  }
  std::optional<HeldIdentifier> held;
  const auto reserved = job.ids->Reserve(take, error, &held);
  if (!reserved) {
    if (const auto detail = job.ids->TakeDetail(); !detail.empty()) {
      job.log.Printf("%s: %s\r\n", error.c_str(), detail.c_str());
    }
    return held ? Refuse(job, "refused: " + error) : Abandon(job, error);
  }
  job.facts.device_id = *reserved;
  if (job.progress) job.progress(nullptr);  // the tiles show whose board it is from now on
  // Where the identifier went before, from the same transaction that took it again.
  if (held) job.facts.id_note = "repeat: " + HeldText(*reserved, *held);
  return 0;
}

// The gate's checks in their order; the first that fails ends it.
std::int32_t Checks(JobContext& job, FirmwareUploader* uploader) {
  DeviceSettings& s = job.settings;
  // Another process counts identifiers in this folder: this one neither programs one nor writes
  // the counter back. (With a shared counter, each identifier is reserved from it under its own
  // lock instead.)
  if (s.IdProgrammingEnabled() && !job.ids && !s.counter_locked()) {
    return Abandon(job, s.CounterNotLockedText());
  }
  if (const auto taken = TakeJobForm(job); taken != 0) return taken;
  if (job.stop.requested()) return kStopped;
  // No board is touched whose row could not be kept: the promise is that none leaves untraced.
  if (job.record) {
    if (auto why = job.record->CheckWritable(); !why.empty()) {
      return Refuse(job, "no board is touched while its row cannot be written: " + why);
    }
  }
  if (uploader) {
    // Every attempt of a job sends the image as it was when the job began.
    if (job.read_files_each_job && !job.facts.files_read) {
      uploader->LoadFiles(s.values().hwpath);
      job.facts.files_read = true;
    }
    // Without an image the boot loader is not even woken: the board keeps its firmware.
    if (!uploader->image_loaded()) {
      return Abandon(job,
                     "no firmware image: " +
                         (uploader->load_error.empty() ? s.values().hwpath : uploader->load_error));
    }
  }
  // A board of an order takes its place in it first, and gets the order's values.
  if (const auto placed = TakeOrderPlace(job, uploader); placed != 0) return placed;
  if (const auto saved = SaveJobForm(job); saved != 0) return saved;
  if (const auto wanted = TakeWantedIdentifier(job); wanted != 0) return wanted;
  // A board's identifier is its own from the start of its job (none left: the board is not
  // touched); should the job end before it is sent, it goes back.
  return ReserveIdentifier(job);
}

}  // namespace

RequestProblem CheckRequest(Folder& folder, JobRequest& request, const FormChanges& changes,
                            OrderRow& order) {
  order = {};
  const std::string& name = request.work_order;
  // The operator as the rows carry them: a name given is checked whether or not an order is
  // worked on; on an order one is needed.
  if (!request.operator_name.empty() || !name.empty()) {
    std::string trimmed;
    if (const auto problem = OperatorNameProblem(request.operator_name, trimmed);
        !problem.empty()) {
      return {
          "--operator: " + problem +
              (name.empty() ? ""
                            : " (the boards of " + name + " are traced to who programmed them)"),
          true};
    }
    request.operator_name = trimmed;
  }
  if (!name.empty()) {
    const std::string problem = folder.orders() ? OrderToWorkOn(*folder.orders(), name, order)
                                                : "orders cannot be read here";
    if (!problem.empty()) return {OneLine(problem)};
    // The order's values are what its boards receive: a change of one of them would be ignored.
    OrderValues values;
    if (const auto bad = ParseOrderValues(order.settings, values); !bad.empty()) {
      return {name + ": " + bad};
    }
    for (const auto& [key, value] : changes) {
      if (values.count(key) != 0) {
        return {"--set " + key + ": the order " + name + " sets it (" +
                    std::to_string(values.at(key)) + ")",
                true};
      }
    }
  }
  // An identifier of the operator's choice: only where identifiers are programmed.
  request.wanted_id.reset();
  const DeviceSettings& settings = folder.settings();
  if (!settings.IdProgrammingEnabled()) return {};
  for (const auto& [key, value] : changes) {
    if (key != "DeviceId") continue;
    const auto wanted = static_cast<std::uint16_t>(std::stoi(value));
    const WantedProblem problem = WantedIdentifierProblem(
        folder, wanted, request.reuse_allowed, request.who, settings.values().DeviceId);
    if (!problem.text.empty()) {
      return {(folder.line() ? "--set DeviceId: " : "") + problem.text, problem.usage};
    }
    // A bench hands out new identifiers from its counter: the one asked for moves the counter.
    if (request.who == WantedBy::kRun) request.wanted_id = wanted;
  }
  return {};
}

std::string TakeBenchForm(Folder& folder, const FormFields& form,
                          const std::vector<std::string>& order_keys,
                          std::optional<std::uint16_t> shown_id, FormFields& taken) {
  DeviceSettings& settings = folder.settings();
  if (settings.IdProgrammingEnabled() && folder.ids() && shown_id) {
    const std::uint16_t wanted = FormTextToWord(form.DeviceId);
    if (wanted != *shown_id) {
      const WantedProblem problem = WantedIdentifierProblem(folder, wanted, false, WantedBy::kBench,
                                                            settings.values().DeviceId);
      if (!problem.text.empty()) return problem.text + ".";
    }
  }
  std::string problem;
  // The fields an order sets show its values: the settings keep the folder's own.
  if (TakeForm(form, settings, problem, order_keys) != 0) return problem;
  taken = FormFromSettings(settings);
  return {};
}

std::int32_t AdmitJob(JobContext& job, FirmwareUploader* uploader) {
  job.reason.clear();
  const std::int32_t admitted = Checks(job, uploader);
  if (admitted == 0) {
    job.facts.admitted = true;
    return 0;
  }
  // Nothing is held by a job that does not start: its place goes back (the row tells it). Its
  // board was never touched: the job is refused, never red, and counts in no yield, whatever
  // kept it (a rule, the operator, or a line's server that did not answer).
  if (admitted == kAbandoned) job.refused = true;
  SettleOrderPlace(job, false);
  return admitted;
}

std::int32_t BeginProcedure(JobContext& job, FirmwareUploader* uploader) {
  if (!job.facts.admitted) return AdmitJob(job, uploader);
  job.reason.clear();
  return job.stop.requested() ? kStopped : 0;
}

}  // namespace quellmark

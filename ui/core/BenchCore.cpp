#include "ui/core/BenchCore.h"

#include <chrono>
#include <ctime>

#include "jobs/engine/OperatorPanel.h"
#include "record/StationName.h"
#include "serial/PortDiscovery.h"
#include "settings/BenchSettings.h"
#include "ui/core/DialogTemplate.h"
#include "ui/core/WindowFolder.h"
#include "ui/core/WindowStart.h"

namespace quellmark::ui {
namespace {

constexpr const char* kSocketPrefix = "socket ";

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The slot's port from its box: "socket PLACE: NAME" keeps the place, a list entry
// "NAME  FRIENDLY (NAME)" its name, typed text itself.
std::string PortFromText(const std::string& text) {
  std::string port = Trimmed(text);
  if (port.rfind(kSocketPrefix, 0) == 0) {
    const auto colon = port.find(": ");
    if (colon != std::string::npos) port.erase(colon);
  } else if (port.find('(') != std::string::npos) {
    port = PortNameFromBox(port);
  }
  if (!NormalisePortName(port)) return {};
  return port;
}

// A running slot's tile: the large line short enough for the smallest tile (the update's percent,
// or the phase), the small one the phase and the identifier the board is to get, or what the job
// noted (no board answers).
void RunningTile(const StationState& job, SlotView& s) {
  const std::string phase = job.phase == "update" || job.phase == "config" ? job.phase : "start";
  s.tile = job.phase == "update" && job.percent ? std::to_string(*job.percent) + "%" : phase;
  if (!job.status.empty()) {
    s.detail = job.status;
  } else if (job.device_id) {
    s.detail = phase + ", DeviceId " + std::to_string(*job.device_id);
  } else {
    s.detail = phase + ", " + BenchCore::PortText(s.port);
  }
}

// The local day's start, as the rows' times are written (UTC).
std::string TodayStartUtc() {
  std::tm local = LocalTime(std::time(nullptr)).value_or(std::tm{});
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return UtcText(std::chrono::system_clock::from_time_t(std::mktime(&local)));
}

}  // namespace

unsigned TileColour(TileState state) {
  switch (state) {
    case TileState::kOff:
      return kTileOff;
    case TileState::kIdle:
      return kTileIdle;
    case TileState::kRunning:
      return kTileRunning;
    case TileState::kGreen:
      return kTileGreen;
    case TileState::kRed:
      return kTileRed;
    case TileState::kUntouched:
      return kTileUntouched;
  }
  return kTileOff;
}

BenchCore::BenchCore()
    : folder_(FolderUse::kJobs, kSettingsFileName), settings_(folder_.settings()) {
  const BenchSettings& bench = folder_.bench();
  for (std::size_t i = 0; i < kBenchSlots && i < bench.slot_ports.size(); ++i) {
    slots_[i].port = bench.slot_ports[i];
    slots_[i].on = !bench.slot_ports[i].empty();
  }
  for (std::size_t i = 0; i < kBenchSlots; ++i) ShowIdle(i);
}

BenchCore::~BenchCore() {
  Stop(kJoinTimeoutMs);
  bench_.reset();
  order_.StopWatching();
  folder_.End();
}

std::vector<std::string> BenchCore::Open(const MovedHereQuestion& moved_here) {
  std::vector<std::string> problems = OpenWindowFolder(folder_, moved_here, order_);
  if (!settings_.load_error().empty()) return problems;
  std::vector<std::string> ports;
  for (const auto& s : slots_) ports.push_back(s.port);
  bench_ =
      std::make_unique<Bench>(folder_, ports, false,
                              nullptr,  // the tiles follow each job's progress (Bench::Progress)
                              OpenStationReporter(folder_.record(), folder_.line()));
  GiveOrderToBench();
  if (!bench_->station(0).uploader().image_loaded()) problems.push_back("zkhw load failed!");
  usable_ = true;
  return problems;
}

void BenchCore::GiveOrderToBench() {
  if (bench_) bench_->SetOrder(folder_.work_order(), order_.operator_name());
}

void BenchCore::AskOperator(const WindowOrder::Prompt& prompt, const WindowOrder::Tell& tell) {
  if (order_.AskOperator(prompt, tell)) GiveOrderToBench();
}

bool BenchCore::ReadyToStart(const WindowOrder::Prompt& prompt, const WindowOrder::Tell& tell) {
  if (!order_.ReadyToStart(prompt, tell)) return false;
  GiveOrderToBench();
  return true;
}

FormFields BenchCore::Form() {
  if (folder_.ids() && settings_.IdProgrammingEnabled() && !AnyRunning()) {
    if (const auto next = folder_.ids()->Next()) {
      settings_.ShowDeviceId(*next);
      shown_id_ = *next;
    }
  }
  FormFields form = FormFromSettings(settings_);
  order_.ShowOn(form);
  return form;
}

std::string BenchCore::PortText(const std::string& port) {
  if (port.empty()) return {};
  const std::string now = PortAtPlace(port);
  if (now.empty() && PlaceOfPort(port).empty()) return port;  // a name, not a socket
  return kSocketPrefix + port + ": " + (now.empty() ? "nothing plugged in" : now);
}

std::vector<std::string> BenchCore::PortChoices() {
  std::vector<std::string> choices;
  for (const auto& item : RefreshPortList().items) {
    const std::string name = PortNameFromText(item);
    const std::string place = name.empty() ? std::string() : PlaceOfPort(name);
    choices.push_back(place.empty() ? item : kSocketPrefix + place + ": " + name);
  }
  return choices;
}

void BenchCore::SetSlot(std::size_t slot, const std::string& port_text, bool on) {
  if (slot >= kBenchSlots) return;
  SlotView& s = slots_[slot];
  s.on = on;
  if (!running_[slot]) {
    const std::string port = PortFromText(port_text);
    if (port != s.port) {
      s.port = port;
      if (bench_) bench_->SetPort(slot, port);
    }
  }
  if (bench_ && s.hands_free) bench_->SetHandsFree(slot, s.on && !s.port.empty());
  if (!running_[slot] && (s.state == TileState::kOff || s.state == TileState::kIdle))
    ShowIdle(slot);
}

void BenchCore::ShowIdle(std::size_t slot) {
  SlotView& s = slots_[slot];
  s.state = s.on && !s.port.empty() ? TileState::kIdle : TileState::kOff;
  s.tile = s.state == TileState::kIdle ? (s.hands_free ? "put a board in" : "ready") : "off";
  s.detail = s.port.empty() ? "no port" : PortText(s.port);
}

void BenchCore::ShowWatch(std::size_t slot) {
  SlotView& s = slots_[slot];
  const HandsFreeState watch = bench_->HandsFree(slot);
  const std::string said = bench_->Progress(slot).status;  // "waiting for a board: ..."
  if (watch == HandsFreeState::kWaiting) {
    s.state = TileState::kIdle;
    s.tile = "put a board in";
    s.detail = said.empty() ? HandsFreeText(watch) : said;
  } else if (watch == HandsFreeState::kTakeOut && !take_out_told_[slot]) {
    // What became of the board in the socket stays: its colour, its large line (its DeviceId,
    // "red", "stopped", "not touched") and why, after the word to take it out.
    take_out_told_[slot] = true;
    s.detail =
        (said.empty() ? std::string(HandsFreeText(watch)) : said) +
        (s.state == TileState::kGreen || ended_detail_[slot].empty() ? std::string()
                                                                     : ": " + ended_detail_[slot]);
  }
}

std::vector<std::string> BenchCore::Ports() const {
  std::vector<std::string> ports;
  for (const auto& s : slots_) ports.push_back(s.port);
  return ports;
}

bool BenchCore::AnyRunning() const {
  for (bool running : running_) {
    if (running) return true;
  }
  // A hands-free slot may have started a job since the last Poll.
  return bench_ && bench_->AnyRunning();
}

std::string BenchCore::ApplyFormToBench(const FormFields& form, bool only_config) {
  if (!usable_) return "The settings cannot be used: no job runs.";
  // While boards run, the counter and the settings are theirs: the idle slots start on the values
  // taken last.
  if (AnyRunning()) return {};
  if (auto problem = bench_->TakeForm(form, only_config, order_.Keys(), shown_id_);
      !problem.empty()) {
    return problem;
  }
  std::string error;
  if (!WriteBenchPorts(settings_.settings_file(), Ports(), &error)) {
    return "The slots' ports could not be kept in the settings file: " + error;
  }
  return {};
}

void BenchCore::ShowRunning(std::size_t slot) {
  SlotView& s = slots_[slot];
  running_[slot] = true;
  s.state = TileState::kRunning;
  s.tile = "start";
  s.detail = PortText(s.port);
  s.id.clear();
  s.seconds.clear();
  take_out_told_[slot] = false;
  ended_detail_[slot].clear();
}

std::string BenchCore::SetHandsFree(std::size_t slot, bool on, const FormFields& form,
                                    bool only_config) {
  if (slot > kBenchSlots || !bench_) return {};
  if (on) {
    if (std::string problem = ApplyFormToBench(form, only_config); !problem.empty()) {
      return problem;
    }
  }
  const std::size_t first = slot == kBenchSlots ? 0 : slot;
  const std::size_t last = slot == kBenchSlots ? kBenchSlots : slot + 1;
  for (std::size_t i = first; i < last; ++i) {
    SlotView& s = slots_[i];
    if (on == s.hands_free) continue;
    s.hands_free = on;
    bench_->SetHandsFree(i, on && s.on && !s.port.empty());
    if (!running_[i]) ShowIdle(i);
  }
  return {};
}

bool BenchCore::AllHandsFree() const {
  for (const auto& s : slots_) {
    if (!s.hands_free) return false;
  }
  return true;
}

bool BenchCore::Start(std::size_t slot) {
  SlotView& s = slots_[slot];
  if (!s.on || s.port.empty() || running_[slot] || s.hands_free) return false;
  if (!bench_->StartStation(slot)) return false;
  ShowRunning(slot);
  if (!round_open_) {
    // A start with no round open opens the next one; slots started while it runs join it.
    ++round_;
    round_open_ = true;
    in_round_.fill(false);
  }
  in_round_[slot] = true;
  return true;
}

std::string BenchCore::StartRound(const FormFields& form, bool only_config) {
  if (std::string problem = ApplyFormToBench(form, only_config); !problem.empty()) return problem;
  bool any = false;
  bool any_on = false;
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    any_on = any_on || (slots_[i].on && !slots_[i].port.empty());
    any = Start(i) || any;
  }
  if (!any_on) return "No slot is on: choose a port for a slot and switch it on.";
  return {};
}

bool BenchCore::StopSlot(std::size_t slot) {
  if (slot >= kBenchSlots || !running_[slot]) return false;
  if (bench_ && bench_->StopStation(slot)) slots_[slot].tile = "stopping";
  return true;
}

std::string BenchCore::StartSlot(std::size_t slot, const FormFields& form, bool only_config) {
  if (slot >= kBenchSlots || running_[slot]) return {};
  if (!slots_[slot].on || slots_[slot].port.empty()) return {};
  if (std::string problem = ApplyFormToBench(form, only_config); !problem.empty()) return problem;
  Start(slot);
  return {};
}

std::string BenchCore::CloseQuestion() const {
  int running = 0;
  for (bool r : running_) running += r ? 1 : 0;
  if (running == 0) return {};
  const std::string boards = running == 1 ? "A board is" : std::to_string(running) + " boards are";
  return boards + " being programmed. Stop " + (running == 1 ? "its job" : "their jobs") +
         " and close the window?\n\nTheir rows say \"stopped\"; the boards are to be programmed "
         "again.";
}

bool BenchCore::Stop(std::uint32_t timeout_ms) {
  if (!bench_) return true;
  const bool all = bench_->Stop(timeout_ms);
  Poll();
  return all;
}

std::vector<std::size_t> BenchCore::Poll(bool* ended) {
  std::vector<std::size_t> red;
  if (ended) *ended = false;
  if (!bench_) return red;
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    SlotView& s = slots_[i];
    // A hands-free slot's watch started a job (one refused at once may have ended since the last
    // Poll: its end is shown all the same), or waits for a board to come or go.
    if (!running_[i] && s.hands_free &&
        (bench_->StationRunning(i) || bench_->JobsFinished(i) > finished_seen_[i])) {
      ShowRunning(i);
    }
    if (!running_[i]) {
      if (s.hands_free && s.on && !s.port.empty()) ShowWatch(i);
      continue;
    }
    if (bench_->StationRunning(i)) {
      const bool stopping = s.tile == "stopping";
      RunningTile(bench_->Progress(i), s);
      if (stopping) s.tile = "stopping";
      continue;
    }
    // The job has ended: its facts are the worker's no more.
    running_[i] = false;
    finished_seen_[i] = bench_->JobsFinished(i);
    if (ended) *ended = true;
    const BenchResult r = bench_->ResultOf(i);
    s.seconds = r.outcome == kOutcomeRefused ? "" : SecondsText(r.seconds) + " s";
    // This board's identifier, or none: never the board's before it.
    s.id.clear();
    if (r.device_id) {
      s.id = "DeviceId " + std::to_string(*r.device_id) + (r.device_id_programmed ? "" : " (gap)");
    }
    if (r.outcome == kOutcomeGreen) {
      s.state = TileState::kGreen;
      s.tile = r.device_id ? std::to_string(*r.device_id) : "OK";
      s.detail = r.status;
    } else if (r.outcome == kOutcomeStopped) {
      s.state = TileState::kIdle;
      s.tile = "stopped";
      s.detail = r.status;
    } else if (r.outcome == kOutcomeRefused) {
      // Its board was not touched: the board is as good as it came, and nobody sets it aside.
      // The order's end needs nobody; a refusal for the bench's own reason (its record, a value
      // that does not fit) wants the operator, and sounds.
      s.state = TileState::kUntouched;
      s.tile = "not touched";
      s.detail = r.status;
      if (!r.refused_by_order) red.push_back(i);
    } else {
      s.state = TileState::kRed;
      s.tile = "red";
      s.detail = r.reason.empty() ? r.outcome : r.reason;  // why: "fail" alone does not say
      red.push_back(i);
    }
    if (!r.record_error.empty()) s.detail += "; not recorded: " + r.record_error;
    ended_detail_[i] = s.detail;
  }
  // The round ends with its own slots' jobs; hands-free slots run beside it.
  bool round_running = false;
  for (std::size_t i = 0; i < kBenchSlots; ++i) {
    round_running = round_running || (in_round_[i] && running_[i]);
  }
  if (round_open_ && !round_running) {
    round_open_ = false;
    int started = 0;
    int green = 0;
    int untouched = 0;
    for (std::size_t i = 0; i < kBenchSlots; ++i) {
      if (!in_round_[i]) continue;
      // A board not touched is counted neither red nor green.
      if (slots_[i].state == TileState::kUntouched) {
        ++untouched;
        continue;
      }
      ++started;
      green += slots_[i].state == TileState::kGreen ? 1 : 0;
    }
    round_text_ = "round " + std::to_string(round_) + ": " + std::to_string(green) + " of " +
                  std::to_string(started) + " green";
    if (untouched > 0) round_text_ += ", " + std::to_string(untouched) + " not touched";
    // The rows go to the line now that no job uses it; what cannot go waits for the next round.
    folder_.SendToLine();
    // The order's count as it stands after this round, on every bench of the line.
    if (order_.on_order()) order_.Reread();
  }
  return red;
}

std::string BenchCore::TodayText() const {
  BoardCounts today;
  BoardCounts hour;
  const std::string error = folder_.record().CountBoards(TodayStartUtc(), today);
  if (!error.empty()) return "today: the record cannot be read: " + error;
  folder_.record().CountBoards(UtcText(std::chrono::system_clock::now() - std::chrono::hours(1)),
                               hour);
  // Boards whose jobs were killed after they may have taken an identifier are neither green nor
  // red: someone looks at them.
  const std::string check =
      today.check > 0 ? ", " + std::to_string(today.check) + " to check (killed in their jobs)"
                      : "";
  return "today: " + std::to_string(today.green) + " green, " + std::to_string(today.red) + " red" +
         check + "; " + std::to_string(hour.green + hour.red) + " boards in the last hour";
}

}  // namespace quellmark::ui

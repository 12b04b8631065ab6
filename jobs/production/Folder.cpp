#include "jobs/production/Folder.h"

#include <chrono>
#include <tuple>
#include <utility>

#include "record/StationName.h"
#include "settings/AtomicFile.h"
#include "settings/FileAccess.h"
#include "settings/TextCodec.h"

namespace quellmark {
namespace {

// A line not reached is not asked again for this long, but by a sender that must know.
constexpr std::chrono::seconds kLineRetry{10};

std::string TextOf(const std::filesystem::path& path) {
  const auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// The folder of `settings_file`, absolute and as its record's home names it.
std::filesystem::path FolderOf(const std::filesystem::path& settings_file) {
  std::error_code ec;
  auto folder = std::filesystem::absolute(settings_file, ec).parent_path();
  const auto canonical = std::filesystem::weakly_canonical(folder, ec);
  return ec ? folder : canonical;
}

// True when the folder `folder_text` of this computer holds its counter's lock now: a Quellmark
// runs there. Nothing is made there to find out (a folder without a lock file is in use by none).
bool CounterHeldIn(const std::string& folder_text) {
  const std::filesystem::path lock = PathFromUtf8(folder_text) / kCounterLockFileName;
  std::error_code ec;
  if (folder_text.empty() || !std::filesystem::exists(lock, ec)) return false;
  std::string why;
  bool held_elsewhere = false;
  const auto taken = FileLock::TryAcquire(lock, why, held_elsewhere);
  return !taken && held_elsewhere;
}

}  // namespace

std::string StationOf(const BenchSettings& bench) {
  return bench.station.empty() ? StationName() : bench.station;
}

std::string StationOf(const DeviceSettings& settings) {
  return StationOf(BenchSettingsOf(settings.settings_file()));
}

Folder::Folder(FolderUse use, std::filesystem::path settings_file)
    : use_(use),
      settings_(settings_file, use == FolderUse::kJobs),
      line_settings_(LineSettingsOf(settings_.settings_file())),
      bench_(BenchSettingsOf(settings_.settings_file())),
      station_(StationOf(bench_)),
      record_(settings_file.parent_path() / kRecordFileName),
      folder_store_(record_) {
  if (const std::string filled = settings_.FilledInText(); !filled.empty()) notes_.push_back(filled);
  if (line_settings_.error.empty() && line_settings_.configured()) {
    // A folder's jobs read a row or a few at a time; its readers (records, serve) stream.
    line_ = std::make_unique<LineDatabase>(line_settings_.connection, use != FolderUse::kJobs);
  }
  // A line that cannot be used is no line, and its orders are none of the folder's record.
  if (line_settings_.error.empty()) orders_ = std::make_unique<OrderBook>(store(), record_, station_);
  if (use == FolderUse::kJobs) unwritable_ = FolderRefusesNewFiles(FolderOf(settings_.file()));
}

Folder::~Folder() { End(); }

void Folder::Refuse(std::string why) {
  problem_ = std::move(why);
  if (settings_.IdProgrammingEnabled()) ids_ = std::make_unique<NoIdentifiers>(problem_);
}

void Folder::PrepareJobs(const MovedHereQuestion& moved_here) {
  // Settings that could not be read are left as they are: no job runs on them.
  if (use_ != FolderUse::kJobs || !settings_.load_error().empty()) return;
  // Another Quellmark counting here keeps this one from programming identifiers.
  if (std::string why; settings_.IdProgrammingEnabled() && !settings_.LockCounter(why)) {
    counter_problem_ = why;
  }
  if (!line_settings_.error.empty()) {
    Refuse(line_settings_.error);
    return;
  }
  work_order_ = bench_.order;
  if (!work_order_.empty()) order_problem_ = OrderToWorkOn(*orders_, work_order_, order_);
  if (settings_.IdProgrammingEnabled() && settings_.counter_locked()) TakeUpIdentifiers(moved_here);
  // What waits for the line (rows an earlier run left, and those of killed jobs settled just
  // now) goes before anything else is decided: a job that may not start here (an order complete
  // or closed, an identifier refused) must not keep them from it.
  sent_at_start_ = SendToLine(true);
}

void Folder::TakeUpIdentifiers(const MovedHereQuestion& moved_here) {
  // Where the counter lives. Without a line, a folder copied or moved counts on its own beside
  // the one it came from: it is the bench only when the operator says so.
  const FolderHome here{StationName(), TextOf(FolderOf(settings_.file()))};
  std::optional<FolderHome> home;
  if (auto error = record_.ReadHome(home); !error.empty()) {
    Refuse("the identifiers of this folder's record: " + error);
    return;
  }
  const bool away = home && (home->station != here.station || home->folder != here.folder);
  // The settings file names the home too: a copy of the file alone (without the record) still
  // counts from its DeviceId, as the bench it came from does.
  const bool file_home = !bench_.home_computer.empty() || !bench_.home_folder.empty();
  const bool file_away =
      file_home && (bench_.home_computer != here.station || bench_.home_folder != here.folder);
  if ((away || file_away) && !line_) {
    const std::string made = away ? "this folder's record was made on " + home->station + " in " +
                                        home->folder + ", and is now on " + here.station + " in " +
                                        here.folder
                                  : "this folder's settings file names its counter's home as " +
                                        bench_.home_computer + " in " + bench_.home_folder +
                                        ", and is now on " + here.station + " in " + here.folder;
    // The folder it came from, in use on this very computer: both would hand out the same
    // DeviceIds at once. Not asked while that one runs.
    const std::string origin = away ? home->folder : bench_.home_folder;
    const std::string origin_station = away ? home->station : bench_.home_computer;
    if (origin_station == here.station && origin != here.folder && CounterHeldIn(origin)) {
      Refuse(made + ": the folder it came from is in use on this computer (a Quellmark runs "
                    "there and counts its DeviceIds), so this one cannot be that bench; it hands "
                    "out no DeviceId here (close the Quellmark in " + origin +
             " first, or give this folder a line)");
      return;
    }
    std::string question = made;
    question.front() = 'T';
    question += ". A copy of a bench's folder counts on its own and may hand out the DeviceIds of "
                "the bench it was copied from. Is this the bench now?";
    if (!moved_here || !moved_here(question)) {
      Refuse(made + ": it hands out no DeviceId here until told that this is the bench now (the "
                    "windows ask when they start; quellmark-cli run and bench take "
                    "--moved-here)");
      return;
    }
  }
  if ((!home || (away && !line_)) && record_.MoveHome(here).empty() && away) {
    notes_.push_back("this folder's bench is here now (" + here.station + ", " + here.folder +
                     "); the record notes the move");
  }
  if (!file_home || (file_away && !line_)) {
    if (std::string why; !WriteBenchHome(settings_.settings_file(), here.station, here.folder, &why)) {
      notes_.push_back("the counter's home could not be written in the settings file: " + why);
    }
  }

  int settled = 0;
  if (auto error = record_.SettleLeftovers(station_, settled, !away || !line_); !error.empty()) {
    Refuse("the identifiers of this folder's record: " + error);
    return;
  }
  if (settled > 0) {
    notes_.push_back(std::to_string(settled) +
                     " DeviceId(s) taken by a process that ended in a job are settled in the "
                     "record: sent ones are gaps (\"" +
                     kGapKilled + "\")");
  }
  std::int64_t next = 0;
  if (auto error = record_.NextFolderIdentifier(settings_.values().DeviceId, next);
      !error.empty()) {
    Refuse("the identifiers of this folder's record: " + error);
    return;
  }
  if (line_) {
    auto line_ids = std::make_unique<LineIdentifiers>(settings_, record_, *line_, station_,
                                                      line_settings_.block);
    if (auto error = line_ids->Begin(); !error.empty()) {
      Refuse("the line's identifiers of this folder: " + error);
      return;
    }
    line_ids_ = line_ids.get();
    ids_ = std::move(line_ids);
    return;
  }
  bool joined = false;
  if (auto error = record_.JoinedLine(joined); !error.empty()) {
    Refuse("the identifiers of this folder's record: " + error);
    return;
  }
  if (joined) {
    Refuse(settings_.file().filename().string() +
           " names no line, but this folder took its identifiers from one: they come from the "
           "line or not at all ([Line] dsn)");
    return;
  }
  if (next > settings_.values().DeviceId) {
    notes_.push_back(settings_.file().filename().string() + ": DeviceId " +
                     std::to_string(settings_.values().DeviceId) +
                     " stands below the identifiers this folder's record holds; " +
                     (next > 65535 ? std::string("no DeviceId is left")
                                   : "the next board gets " + std::to_string(next)));
  }
  ids_ = std::make_unique<IdentifierCounter>(settings_, record_);
}

SendResult Folder::SendToLine(bool at_once) {
  if (!line_) return {};
  std::lock_guard lock(send_mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!at_once && unreached_since_ && now - *unreached_since_ < kLineRetry) {
    SendResult waiting;
    waiting.error = "the line's server could not be reached a moment ago";
    return waiting;
  }
  SendResult sent = SendWaiting(record_, *line_);
  if (!sent.error.empty() && !line_->reached()) {
    unreached_since_ = now;
  } else {
    unreached_since_.reset();
  }
  set_aside_untold_ += sent.set_aside;
  if (at_once) sent.set_aside = std::exchange(set_aside_untold_, 0);
  return sent;
}

void Folder::End() {
  // Places whose settling did not go through are settled as the folder is left, where they can be
  // (else by its next start); the rows that count in them were sent before.
  if (orders_ && use_ == FolderUse::kJobs) orders_->SettleKept();
  if (line_ids_) line_ids_->End();
  line_ids_ = nullptr;
}

void Folder::LineRates(const std::string& work_order, std::int32_t& boot_rate,
                       std::int32_t& firmware_rate) {
  boot_rate = firmware_rate = 0;
  if (!line_) return;
  std::lock_guard lock(rates_mutex_);
  if (const auto it = line_rates_.find(work_order); it != line_rates_.end()) {
    std::tie(boot_rate, firmware_rate) = it->second;
    return;
  }
  // An order's first boards: the rates of any of the line's boards, until its own are known.
  // Nothing known (or a line that does not answer) is kept too: the bench's boards teach it.
  if (line_->LatestRates(work_order, boot_rate, firmware_rate).empty() && !work_order.empty() &&
      boot_rate == 0 && firmware_rate == 0) {
    line_->LatestRates({}, boot_rate, firmware_rate);
  }
  line_rates_[work_order] = {boot_rate, firmware_rate};
}

}  // namespace quellmark

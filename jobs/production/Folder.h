// A bench's folder, opened once by every front end and every command that works in it: the
// settings file read once (the device's, the line's and the bench's settings as views of one
// document), the folder's record, the line's database when the settings name one, the one store
// the folder's rows, stations and orders are read from (the line's, else the record), the orders,
// and for jobs the counter's lock, where the identifiers come from and the work order the
// settings name. What keeps jobs from running here is found out once, and said in the operator's
// words; how to say it is each front end's.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs/production/IdentifierCounter.h"
#include "jobs/production/LineIdentifiers.h"
#include "jobs/production/OrderBook.h"
#include "record/ProductionRecord.h"
#include "record/Store.h"
#include "record/folder/FolderStore.h"
#include "record/line/LineDatabase.h"
#include "settings/BenchSettings.h"
#include "settings/DeviceSettings.h"
#include "settings/LineSettings.h"

namespace quellmark {

// What a folder is opened for.
enum class FolderUse {
  // Reading and keeping the record, the line's and the orders (records, serve, order, line):
  // the counter is not locked, no identifier is taken up, a missing settings file is not made.
  kLook,
  // Programming boards (run, bench, the windows): the counter's lock, the identifiers (what
  // processes that died left settled first), the work order the settings name.
  kJobs,
};

// Asks the operator whether this folder's bench is here now (a folder found on another computer
// or in another folder than its record was made in); true for yes.
using MovedHereQuestion = std::function<bool(const std::string& question)>;

// The name a folder's rows and identifier blocks carry: [Bench] station, or the host name.
std::string StationOf(const BenchSettings& bench);
std::string StationOf(const DeviceSettings& settings);

class Folder {
 public:
  // Opens the folder of `settings_file` (with its record beside it): reads the settings file,
  // and names the store. Nothing of the counter or the identifiers is touched yet.
  explicit Folder(FolderUse use, std::filesystem::path settings_file = kSettingsFileName);
  // For jobs (kJobs), once: with identifier programming on, takes the counter's lock, settles
  // what processes that died left in the ledger and takes up the folder's or the line's
  // identifiers; reads the work order the settings name. Once a folder has taken identifiers
  // from a line, they come from the line or not at all. A folder without a line found away from
  // its record's home is a second counter: it hands out none until `moved_here` says that this is
  // the bench now (the move is then noted in the record); without a question to ask, none.
  // Last, it sends what waits for the line (sent_at_start), whatever else keeps jobs from running.
  void PrepareJobs(const MovedHereQuestion& moved_here = {});
  // Gives the line's block back.
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  FolderUse use() const { return use_; }
  DeviceSettings& settings() { return settings_; }
  const DeviceSettings& settings() const { return settings_; }
  const LineSettings& line_settings() const { return line_settings_; }
  const BenchSettings& bench() const { return bench_; }
  const std::string& station() const { return station_; }
  const ProductionRecord& record() const { return record_; }
  // The line's database, when the settings name one that can be used.
  LineDatabase* line() const { return line_.get(); }
  // Where the folder's rows, stations and orders are read: the line's database on a line, else
  // the folder's record. Chosen here, once.
  Store& store() { return line_ ? static_cast<Store&>(*line_) : folder_store_; }
  // The folder's own record as a store, whatever the line.
  Store& folder_store() { return folder_store_; }
  // The orders; nothing when the settings name a line that cannot be used.
  OrderBook* orders() { return orders_.get(); }
  // Where jobs take their identifiers (kJobs with identifier programming on): a NoIdentifiers
  // that says why when none may be had; nothing with programming off.
  IdentifierSource* ids() const { return ids_.get(); }

  // The work order the settings name ([Bench] order=) for every job of the folder (kJobs), as it
  // stood when the folder was opened, and why no job may start on it now (unknown, closed,
  // complete); empty when they may.
  const std::string& work_order() const { return work_order_; }
  const OrderRow& order() const { return order_; }
  const std::string& order_problem() const { return order_problem_; }

  // What stands in the way, each empty when nothing does. The settings file cannot be read (or
  // holds a value that does not fit): it is left as it is, and no job runs on it.
  const std::string& settings_problem() const { return settings_.load_error(); }
  // The folder takes no new file (why, in the system's words): nothing of a job can be kept
  // here, so no job runs (kJobs).
  const std::string& unwritable() const { return unwritable_; }
  // Another program holds the counter's lock: this one programs no identifier (kJobs).
  const std::string& counter_problem() const { return counter_problem_; }
  // Why this folder's jobs may not program identifiers (or, for a [Line] section that cannot be
  // used, not run on the line at all).
  const std::string& problem() const { return problem_; }
  // What the operator is told besides, at the start.
  const std::vector<std::string>& notes() const { return notes_; }

  // Sends the rows and gaps that wait in the record to the line (nothing without one), one
  // sender at a time. `at_once`: even when the line could not be reached a moment ago (a front
  // end about to say what waits, or to end), and what the line set aside since the last such
  // send is counted in its result; else a line not reached within the last few seconds is not
  // asked again yet, so that no job waits on it.
  SendResult SendToLine(bool at_once = false);
  // What PrepareJobs sent to the line, or why not (nothing without a line).
  const SendResult& sent_at_start() const { return sent_at_start_; }
  // Settles the order places whose settling did not go through yet, where it can, and gives the
  // line's block back (a clean end); once.
  void End();

  // On a line, where the boot loaders and firmware of the line's latest green boards of
  // `work_order` (of any order, when it has none) answered: the searches of a bench that has no
  // memory of its own start there. Asked of the line once per order while the folder is open;
  // 0 where nothing is known (and always without a line).
  void LineRates(const std::string& work_order, std::int32_t& boot_rate,
                 std::int32_t& firmware_rate);

 private:
  void TakeUpIdentifiers(const MovedHereQuestion& moved_here);

  std::mutex rates_mutex_;
  std::map<std::string, std::pair<std::int32_t, std::int32_t>> line_rates_;  // by order
  void Refuse(std::string why);

  FolderUse use_;
  DeviceSettings settings_;
  LineSettings line_settings_;
  BenchSettings bench_;
  std::string station_;
  ProductionRecord record_;
  FolderStore folder_store_;
  std::unique_ptr<LineDatabase> line_;
  std::unique_ptr<OrderBook> orders_;
  std::unique_ptr<IdentifierSource> ids_;
  LineIdentifiers* line_ids_ = nullptr;
  std::string work_order_;
  OrderRow order_;
  std::string order_problem_;
  std::string unwritable_;
  std::string counter_problem_;
  std::string problem_;
  std::vector<std::string> notes_;
  std::mutex send_mutex_;
  std::optional<std::chrono::steady_clock::time_point> unreached_since_;
  int set_aside_untold_ = 0;
  SendResult sent_at_start_;
};

}  // namespace quellmark

// The work order a window works on and the operator at it, as both windows show them: the line
// above the form that names the order, its count and the operator; the form's fields the order's
// values fix; the prompt for the operator's name (typed, or scanned from a badge: a scanner types
// the name and presses Enter). What an order allows is the jobs' rule (jobs/Orders); this is only
// how the windows meet it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jobs/production/Folder.h"
#include "jobs/production/Form.h"
#include "record/OrderTypes.h"
#include "settings/DeviceSettings.h"

namespace quellmark::ui {

class WindowOrder {
 public:
  // The operator's prompt: shows the name known so far, gives what was typed, or nothing when
  // the operator cancelled.
  using Prompt = std::function<std::optional<std::string>(const std::string& current)>;
  using Tell = std::function<void(const std::string&)>;

  // Takes the order the folder's settings name ([Bench] order=) as opening the folder found it.
  void Open(Folder& folder);
  // The form as the window shows it: the fields the order sets hold its values, so that the
  // operator sees what its boards receive (the settings keep the folder's own).
  void ShowOn(FormFields& form) const;
  // The keys the order sets: what the form's fields of them hold is not the folder's.
  std::vector<std::string> Keys() const;
  // True when the folder works on an order (even one that wants no board now).
  bool on_order() const;
  // True when boards may be programmed on it now, as it stood when last read.
  bool wants_boards() const;
  // True when the order fixes the control: a field of a value it sets, and "Only update config"
  // (its boards get its image).
  bool Locks(int control_id) const;
  // The window's spare box: "WO-6: 2 of 6 · operator: Ana · folder: /bench"; the folder alone
  // without an order.
  std::string Text() const;
  // Reads the order's count again after a job; from any thread.
  void Reread();
  // Reads it again every `period` from a thread of its own until StopWatching (or the end): other
  // benches of the line take its places meanwhile. Nothing when no order is worked on.
  void Watch(std::chrono::milliseconds period = std::chrono::seconds(5));
  // Ends the watching; before the folder's order book goes.
  void StopWatching();
  ~WindowOrder();
  std::string operator_name() const;

  // Asks for the operator's name until one is given that a row can carry, or the operator
  // cancels; `tell` says why a name was refused. True when a name is set now.
  bool AskOperator(const Prompt& prompt, const Tell& tell);
  // Before a job starts: on an order, its operator must be named; asked when none is. False when
  // no job may start (the operator cancelled).
  bool ReadyToStart(const Prompt& prompt, const Tell& tell);

 private:
  mutable std::mutex mutex_;
  OrderBook* book_ = nullptr;
  std::string name_;
  OrderRow row_;
  std::string problem_;  // why no board may be programmed on it; empty when some may
  std::set<std::string> keys_;
  std::string operator_;
  std::thread watcher_;
  bool watching_ = false;
  std::condition_variable watch_changed_;
};

}  // namespace quellmark::ui

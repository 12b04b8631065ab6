#include "ui/core/WindowOrder.h"

#include "jobs/production/OrderBook.h"
#include "ui/core/DialogTemplate.h"
#include "ui/core/WindowFolder.h"

namespace quellmark::ui {

void WindowOrder::Open(Folder& folder) {
  std::lock_guard lock(mutex_);
  book_ = folder.orders();
  name_ = folder.work_order();
  row_ = folder.order();
  problem_ = folder.order_problem();
  keys_.clear();
  if (name_.empty() || row_.name.empty()) return;
  OrderValues values;
  ParseOrderValues(row_.settings, values);
  for (const auto& [key, value] : values) keys_.insert(key);
}

void WindowOrder::ShowOn(FormFields& form) const {
  std::lock_guard lock(mutex_);
  if (name_.empty() || row_.name.empty()) return;
  OrderValues values;
  ParseOrderValues(row_.settings, values);
  ShowOrderValues(values, form);
}

std::vector<std::string> WindowOrder::Keys() const {
  std::lock_guard lock(mutex_);
  return {keys_.begin(), keys_.end()};
}

bool WindowOrder::on_order() const {
  std::lock_guard lock(mutex_);
  return !name_.empty();
}

bool WindowOrder::wants_boards() const {
  std::lock_guard lock(mutex_);
  return !name_.empty() && problem_.empty();
}

bool WindowOrder::Locks(int control_id) const {
  std::lock_guard lock(mutex_);
  if (name_.empty()) return false;
  if (control_id == kIdOnlyConfig) return true;
  for (const auto& c : kFormControls) {
    if (c.id == control_id) return keys_.count(c.key) != 0;
  }
  return false;
}

std::string WindowOrder::Text() const {
  const std::string folder_text = FolderText();
  std::lock_guard lock(mutex_);
  if (name_.empty()) return folder_text;
  std::string text = row_.name.empty() ? problem_ : OrderCountText(row_);
  text += operator_.empty() ? " \u00b7 no operator named" : " \u00b7 operator: " + operator_;
  return text + " \u00b7 " + folder_text;
}

void WindowOrder::Reread() {
  std::string name;
  OrderBook* book = nullptr;
  {
    std::lock_guard lock(mutex_);
    name = name_;
    book = book_;
  }
  if (name.empty() || book == nullptr) return;
  OrderRow row;
  // A line that cannot be read now leaves the count as it was.
  if (!ReadOrder(*book, name, row).empty()) return;
  std::lock_guard lock(mutex_);
  row_ = row;
  problem_ = OrderWantsNoBoard(row);
}

void WindowOrder::Watch(std::chrono::milliseconds period) {
  std::lock_guard lock(mutex_);
  if (watcher_.joinable() || name_.empty()) return;
  watching_ = true;
  watcher_ = std::thread([this, period] {
    std::unique_lock lock(mutex_);
    while (!watch_changed_.wait_for(lock, period, [this] { return !watching_; })) {
      lock.unlock();
      Reread();
      lock.lock();
    }
  });
}

void WindowOrder::StopWatching() {
  {
    std::lock_guard lock(mutex_);
    watching_ = false;
  }
  watch_changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

WindowOrder::~WindowOrder() {
  StopWatching();
}

std::string WindowOrder::operator_name() const {
  std::lock_guard lock(mutex_);
  return operator_;
}

bool WindowOrder::AskOperator(const Prompt& prompt, const Tell& tell) {
  for (;;) {
    const auto typed = prompt(operator_name());
    if (!typed) return false;
    std::string name;
    if (const auto problem = OperatorNameProblem(*typed, name); !problem.empty()) {
      tell("The operator cannot be taken: " + problem + ".");
      continue;
    }
    std::lock_guard lock(mutex_);
    operator_ = name;
    return true;
  }
}

bool WindowOrder::ReadyToStart(const Prompt& prompt, const Tell& tell) {
  if (!on_order() || !operator_name().empty()) return true;
  return AskOperator(prompt, tell);
}

}  // namespace quellmark::ui

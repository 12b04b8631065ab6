#include "ui/core/WindowStart.h"

#include "ui/core/WindowFolder.h"

namespace quellmark::ui {

std::vector<std::string> OpenWindowFolder(Folder& folder, const MovedHereQuestion& moved_here,
                                          WindowOrder& order) {
  std::vector<std::string> problems;
  // Settings that could not be read are left as they are, and every job refuses to run on them;
  // a second Quellmark in this folder programs no identifier.
  if (!folder.settings_problem().empty()) {
    problems.push_back(folder.settings_problem() +
                       ".\nThe file is left as it is; no job runs until it is mended.");
  }
  if (!folder.unwritable().empty()) {
    problems.push_back(FolderNotWritableText(folder.settings().file(), folder.unwritable()));
  }
  if (!folder.settings_problem().empty()) return problems;
  folder.PrepareJobs(moved_here);
  if (!folder.counter_problem().empty()) {
    problems.push_back(folder.counter_problem() + ".\nThis window programs no DeviceId.");
  }
  for (const auto& note : folder.notes()) problems.push_back(note + ".");
  if (!folder.problem().empty()) {
    problems.push_back(folder.problem() + ".\nThis window programs no DeviceId" +
                       (folder.line_settings().error.empty() ? "." : " and works without the line."));
  }
  order.Open(folder);
  // Other benches of the line work on the order too: its line is read again now and then.
  order.Watch();
  if (!folder.order_problem().empty()) {
    problems.push_back(folder.order_problem() + ".\nNo board is programmed on it.");
  }
  return problems;
}

}  // namespace quellmark::ui

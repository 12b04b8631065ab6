#include "ui/WindowStart.h"

#include "ui/Folder.h"

namespace quellmark::ui {

std::vector<std::string> OpenWindowFolder(DeviceSettings& settings, const ProductionRecord& record,
                                          const std::string& station,
                                          const MovedHereQuestion& moved_here,
                                          IdentifierSetup& setup, WindowOrder& order) {
  std::vector<std::string> problems;
  // Settings that could not be read are left as they are, and every job refuses to run on them;
  // a second Quellmark in this folder programs no identifier.
  if (!settings.load_error.empty()) {
    problems.push_back(settings.load_error +
                       ".\nThe file is left as it is; no job runs until it is mended.");
  }
  if (const auto unwritable = FolderNotWritableText(settings.file()); !unwritable.empty()) {
    problems.push_back(unwritable);
  }
  std::string lock_error;
  if (settings.IdProgrammingEnabled() && !settings.LockCounter(lock_error)) {
    problems.push_back(lock_error + ".\nThis window programs no DeviceId.");
  }
  if (!settings.load_error.empty()) return problems;
  setup = OpenIdentifiers(settings, record, station, moved_here);
  for (const auto& note : setup.notes) problems.push_back(note + ".");
  if (!setup.problem.empty()) {
    problems.push_back(setup.problem + ".\nThis window programs no DeviceId" +
                       (setup.line_settings.error.empty() ? "." : " and works without the line."));
  }
  order.Open(setup);
  if (!setup.order_problem.empty()) {
    problems.push_back(setup.order_problem + ".\nNo board is programmed on it.");
  }
  return problems;
}

}  // namespace quellmark::ui

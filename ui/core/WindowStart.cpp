#include "ui/core/WindowStart.h"

#include "ui/core/WindowFolder.h"

namespace quellmark::ui {

namespace {

// Every job of a folder that programs DeviceIds programs one: without them none runs, a
// configuration alone included.
constexpr const char* kNoJobWithoutIdentifiers =
    "This window programs no board meanwhile: every job of this folder programs a DeviceId "
    "(\"Only update config\" too).";

}  // namespace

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
    problems.push_back(folder.counter_problem() + ".\n" + kNoJobWithoutIdentifiers);
  }
  for (const auto& note : folder.notes()) problems.push_back(note + ".");
  if (!folder.problem().empty()) {
    const bool ids = folder.settings().IdProgrammingEnabled();
    problems.push_back(folder.problem() + ".\n" +
                       (ids ? std::string(kNoJobWithoutIdentifiers)
                            : std::string("This window programs no DeviceId") +
                                  (folder.line_settings().error.empty()
                                       ? "."
                                       : " and works without the line.")));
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

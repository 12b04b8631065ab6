// What both windows do first in their folder, decided once: the settings that cannot be used, a
// folder that cannot be written, the counter another program holds, the identifiers (the
// folder's or the line's) and the work order the settings name.
#pragma once

#include <string>
#include <vector>

#include "jobs/production/Folder.h"
#include "ui/core/WindowOrder.h"

namespace quellmark::ui {

// Prepares `folder` for the window's jobs (Folder::PrepareJobs) and takes up its order: what the
// operator must be told, in order. Nothing is taken up when the settings could not be read: then
// no job runs.
std::vector<std::string> OpenWindowFolder(Folder& folder, const MovedHereQuestion& moved_here,
                                          WindowOrder& order);

}  // namespace quellmark::ui

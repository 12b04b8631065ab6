// What both windows do first in their folder, decided once: the settings that cannot be used, a
// folder that cannot be written, the counter another program holds, the identifiers (the
// folder's or the line's) and the work order the settings name.
#pragma once

#include <string>
#include <vector>

#include "jobs/Identifiers.h"
#include "record/ProductionRecord.h"
#include "settings/DeviceSettings.h"
#include "ui/WindowOrder.h"

namespace quellmark::ui {

// What the operator must be told, in order. `setup` and `order` are taken up unless the settings
// could not be read (settings.load_error): then no job runs.
std::vector<std::string> OpenWindowFolder(DeviceSettings& settings, const ProductionRecord& record,
                                          const std::string& station,
                                          const MovedHereQuestion& moved_here,
                                          IdentifierSetup& setup, WindowOrder& order);

}  // namespace quellmark::ui

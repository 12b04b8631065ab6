// The line's web server: the page and its API over HTTP, read-only, until told to stop.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "web/LineView.h"

namespace quellmark::web {

// Serves on `host`:`port` until `stopped` says so, reading `source`; what it does goes to `log`.
// An error text when it cannot listen there; empty after a clean stop.
std::string Serve(const std::string& host, int port, const Source& source,
                  const std::function<bool()>& stopped, std::ostream& log);

}  // namespace quellmark::web

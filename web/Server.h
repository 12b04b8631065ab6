// The line's web server: the page and its API over HTTP, read-only, until told to stop.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "web/LineView.h"

namespace quellmark::web {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  // The names (and addresses) the page is reached by besides the loopback ones; a request that
  // names another host is refused, so that no web page on a rebinding domain reads the records.
  std::vector<std::string> names;
  // Serving on an address other than loopback shows the records to the whole network: there is
  // no sign-in, so it is done only when the operator says the network is trusted.
  bool trusted_network = false;
};

// True for the loopback addresses and names (127.0.0.0/8, ::1, localhost).
bool IsLoopback(const std::string& host);
// Why serving with `options` is refused; empty when it may go ahead.
std::string RefusedListen(const ServeOptions& options);
// True when a request whose Host header is `host_header` may be answered: a loopback name, one
// of `options.names`, or the address served on; any port.
bool HostAllowed(const std::string& host_header, const ServeOptions& options);

// Serves as `options` say until `stopped` says so, reading `source`; what it does goes to `log`.
// An error text when it may not or cannot listen there; empty after a clean stop.
std::string Serve(const ServeOptions& options, const Source& source,
                  const std::function<bool()>& stopped, std::ostream& log);

}  // namespace quellmark::web

// The line's web server: the page and its API over HTTP, read-only, until told to stop.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "web/LineView.h"
#include "web/SignIn.h"

namespace quellmark::web {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8080;
  // The names (and addresses) the page is reached by besides the loopback ones; a request that
  // names another host is refused, so that no web page on a rebinding domain reads the records.
  std::vector<std::string> names;
  // Serving on an address other than loopback without a sign-in shows the records to the whole
  // network: done only when the operator says the network is trusted.
  bool trusted_network = false;
  // Who may see the page: with a password or a token set, nobody sees it without signing in.
  Viewers viewers;
  // The addresses of proxies on the way (a TLS proxy on this PC): a request from one of them is
  // taken as from the client its X-Forwarded-For names last (the one the proxy added), for the
  // bounds on failed sign-ins and requests at once, and for the log. Any other request's header
  // is ignored: a client names no address of its own choosing.
  std::vector<std::string> trusted_proxies;
  // TLS: the certificate (chain) and its key, PEM files; both or neither.
  std::string certificate;
  std::string key;
  // Told the port once the server listens: the one the system found free when `port` is 0.
  std::function<void(int)> listening;
};

// True when this build serves over TLS (Debian's library is built with OpenSSL; the Windows
// programs serve plain HTTP, behind a TLS proxy where passwords must not travel in clear).
bool TlsBuilt();

// True for the loopback addresses and names (127.0.0.0/8, ::1, localhost).
bool IsLoopback(const std::string& host);
// Why serving with `options` is refused; empty when it may go ahead.
std::string RefusedListen(const ServeOptions& options);
// True when a request whose Host header is `host_header` may be answered: a loopback name, one
// of `options.names`, or the address served on; any port.
bool HostAllowed(const std::string& host_header, const ServeOptions& options);

// The warnings said at every start with `options`: the network taken as trusted, or passwords
// travelling in clear.
std::vector<std::string> ServeWarnings(const ServeOptions& options);

// Serves as `options` say until `stopped` says so, reading `source`; what it does goes to `log`.
// An error text when it may not or cannot listen there; empty after a clean stop.
std::string Serve(const ServeOptions& options, const Source& source,
                  const std::function<bool()>& stopped, std::ostream& log);

}  // namespace quellmark::web

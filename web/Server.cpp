/*
 * Runs the web server from checked options to a clean stop, and holds the rules on where it may
 * listen and which Host headers it answers. Serve first asks RefusedListen, then builds a TLS or
 * plain server, sets its limits, adds the routes, binds the port and listens on a thread of its
 * own while the caller's thread waits for the stop. The host rules compare text after HostPart has
 * removed port, brackets and case; no name is looked up.
 */
#include "web/Server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "web/Access.h"
#include "web/Routes.h"
#include "web/SharedAnswer.h"

namespace quellmark::web {
namespace {

// Connections served at once. A browser keeps its connection between its polls, and each kept
// connection holds a worker: room for a wall of viewers and more, and for a few dozen slow or idle
// sockets besides.
constexpr std::size_t kConnections = 256;

std::string Lower(std::string text) {
  // The unsigned char matters: std::tolower is undefined for the negative values a plain char can
  // hold.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The host of a Host header or an address: without its port, an IPv6 address without brackets.
std::string HostPart(const std::string& text) {
  // "[::1]:8080" gives "::1". A bracket that is never closed gives an empty host, which
  // HostAllowed refuses.
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    return close == std::string::npos ? std::string() : Lower(text.substr(1, close - 1));
  }
  const auto colon = text.find(':');
  // A second colon means an IPv6 address without brackets, where cutting at the first colon would
  // leave nothing of "::1". With a single colon the rest is a port: "Localhost:8080" gives
  // "localhost".
  if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
    return Lower(text);  // an IPv6 address as it is
  }
  return Lower(text.substr(0, colon));
}

}  // namespace

namespace {

// True for an IPv4 address written as four decimal numbers, the first 127: not a name that
// merely begins so (127.0.0.1.evil.example is anybody's).
bool IsLoopbackIpv4(const std::string& h) {
  if (h.rfind("127.", 0) != 0) return false;
  int parts = 0;
  std::size_t at = 0;
  while (at <= h.size()) {
    const std::size_t dot = std::min(h.find('.', at), h.size());
    const std::string part = h.substr(at, dot - at);
    // The checks before std::stoi keep it from throwing: it only sees one to three digits.
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    at = dot + 1;
  }
  // Short forms such as "127.1" have too few parts and do not count as loopback.
  return parts == 4;
}

}  // namespace

bool IsLoopback(const std::string& host) {
  const std::string h = HostPart(host);
  return h == "localhost" || h == "::1" || IsLoopbackIpv4(h);
}

bool TlsBuilt() {
#if defined(CPPHTTPLIB_OPENSSL_SUPPORT)
  return true;
#else
  return false;
#endif
}

std::string RefusedListen(const ServeOptions& options) {
  if (options.certificate.empty() != options.key.empty()) {
    return "--certificate and --key go together: the certificate and its private key";
  }
  if (!options.certificate.empty() && !TlsBuilt()) {
    return "this build serves without TLS: serve on 127.0.0.1 behind a TLS proxy (see the README)";
  }
  // Any one of the three is enough: only this machine can connect, the operator vouches for the
  // network, or viewers must sign in.
  if (IsLoopback(options.host) || options.trusted_network || options.viewers.signs_in()) return {};
  return "serving on " + options.host +
         " shows the records to everyone on the network: set the viewers' password first "
         "(quellmark-cli serve-password), or start with --trusted-network where everyone on the "
         "network may see the records";
}

std::vector<std::string> ServeWarnings(const ServeOptions& options) {
  std::vector<std::string> warnings;
  if (IsLoopback(options.host)) return warnings;
  // Once RefusedListen has let the options pass, no sign-in on such an address means that
  // trusted_network was set. At most one of the two warnings is given.
  if (!options.viewers.signs_in()) {
    warnings.push_back("warning: the network is taken as trusted: everyone who reaches " +
                       options.host + " sees the records, without signing in");
  } else if (options.certificate.empty()) {
    warnings.push_back(
        std::string("warning: without TLS, passwords and tokens travel in clear on the "
                    "network: ") +
        (TlsBuilt() ? "serve with --certificate and --key, or behind a TLS proxy"
                    : "serve on 127.0.0.1 behind a TLS proxy (see the README)"));
  }
  return warnings;
}

bool HostAllowed(const std::string& host_header, const ServeOptions& options) {
  const std::string host = HostPart(host_header);
  // Covers a missing or malformed header, which must not match an empty entry in the names.
  if (host.empty()) return false;
  if (IsLoopback(host)) return true;
  if (host == HostPart(options.host) && options.host != "0.0.0.0" && options.host != "::") {
    return true;
  }
  for (const auto& name : options.names) {
    if (host == HostPart(name)) return true;
  }
  return false;
}

std::string Serve(const ServeOptions& options, const Source& source,
                  const std::function<bool()>& stopped, std::ostream& log) {
  if (auto refused = RefusedListen(options); !refused.empty()) return refused;
  std::unique_ptr<httplib::Server> serving;
  const bool tls = !options.certificate.empty();
#if defined(CPPHTTPLIB_OPENSSL_SUPPORT)
  // In a build without TLS, RefusedListen has already refused a certificate, so the plain server
  // below never stands in for the TLS one.
  if (tls) {
    auto secure =
        std::make_unique<httplib::SSLServer>(options.certificate.c_str(), options.key.c_str());
    if (!secure->is_valid()) {
      return "cannot serve over TLS with " + options.certificate + " and " + options.key +
             ": not a certificate and its private key (PEM files) that can be read";
    }
    serving = std::move(secure);
  }
#endif
  if (!serving) serving = std::make_unique<httplib::Server>();
  httplib::Server& server = *serving;
  // The server takes ownership of the pool and deletes it.
  server.new_task_queue = [] { return new httplib::ThreadPool(kConnections); };
  // Nothing here takes more than a password: a request that brings more is cut short.
  server.set_payload_max_length(1024);
  // Seconds, then microseconds. The limits free a worker from a client that sends nothing for 5
  // seconds, takes nothing for 10, or keeps an idle connection for 2.
  server.set_read_timeout(5, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_timeout(2);
  AccessGate gate(options, tls);
  SharedAnswers shared(source);
  AddRoutes(server, gate, source, shared, log);
  const std::string& host = options.host;
  // Port 0: one the system finds free.
  const int port = options.port == 0 ? server.bind_to_any_port(host)
                   : server.bind_to_port(host, options.port) ? options.port
                                                              : -1;
  // Covers both ways of binding. As this happens before the thread starts, a port already taken
  // comes back as an error text instead of failing in the background.
  if (port < 0) return "cannot listen on " + host + ":" + std::to_string(options.port);
  for (const auto& warning : ServeWarnings(options)) log << warning << std::endl;
  log << "serving " << source.name << " on " << (tls ? "https" : "http") << "://" << host << ":"
      << port << "/" << (gate.sign_in().required() ? ", signed in" : "")
      << " (Ctrl-C stops)" << std::endl;
  if (options.listening) options.listening(port);
  std::thread listening([&server] { server.listen_after_bind(); });
  while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.stop();
  // The routes refer to gate and shared, which are destroyed when this function returns, so the
  // listening thread must have ended first.
  listening.join();
  return {};
}

}  // namespace quellmark::web

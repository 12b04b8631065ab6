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

#include "web/Page.h"

namespace quellmark::web {
namespace {

// Connections served at once. A browser keeps its connection between its polls, and each kept
// connection holds a worker: room for a wall of viewers and more, and for a few dozen slow or idle
// sockets besides.
constexpr std::size_t kConnections = 256;

// An answer every viewer asks for on a timer, computed once per `period` for all of them by a
// thread of its own, while viewers ask: a viewer gets the last answer at once while the next is
// computed (so no viewer waits for the record's query), and waits only for a first answer, one
// older than a few periods, or after the record could not be read.
class SharedAnswer {
 public:
  using Compute = std::function<Response(std::chrono::system_clock::time_point)>;
  SharedAnswer(std::chrono::seconds period, Compute compute)
      : period_(period), compute_(std::move(compute)), thread_([this] { Run(); }) {}
  ~SharedAnswer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SharedAnswer(const SharedAnswer&) = delete;
  SharedAnswer& operator=(const SharedAnswer&) = delete;

  Response Get(std::chrono::system_clock::time_point now) {
    const auto slot = Slot(now);
    std::unique_lock lock(mutex_);
    if (good_ && since_ == slot) return answer_;
    wanted_ = true;
    changed_.notify_all();
    if (good_ && slot - since_ <= 3 * period_) return answer_;
    const auto generation = generation_;
    changed_.wait(lock, [&] { return generation_ != generation || stopping_; });
    return last_;
  }

 private:
  std::chrono::system_clock::time_point Slot(std::chrono::system_clock::time_point t) const {
    auto slot = std::chrono::floor<std::chrono::seconds>(t);
    return slot - std::chrono::seconds(slot.time_since_epoch().count() % period_.count());
  }
  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return wanted_ || stopping_; });
      if (stopping_) return;
      wanted_ = false;
      lock.unlock();
      const auto now = std::chrono::system_clock::now();
      Response r = compute_(now);
      lock.lock();
      // Only an answer is kept: a record that cannot be read is asked again by the next viewer.
      good_ = r.status == 200;
      if (good_) {
        answer_ = r;
        since_ = Slot(now);
      }
      last_ = std::move(r);
      ++generation_;
      changed_.notify_all();
    }
  }

  const std::chrono::seconds period_;
  const Compute compute_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;
  bool stopping_ = false;
  bool good_ = false;
  std::uint64_t generation_ = 0;
  std::chrono::system_clock::time_point since_{};
  Response answer_;
  Response last_;
  std::thread thread_;  // last: it starts once everything above is made
};

// Thrown by an export's writer when its reader has gone: the scan stops there.
struct ReaderGone {};

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The host of a Host header or an address: without its port, an IPv6 address without brackets.
std::string HostPart(const std::string& text) {
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    return close == std::string::npos ? std::string() : Lower(text.substr(1, close - 1));
  }
  const auto colon = text.find(':');
  if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
    return Lower(text);  // an IPv6 address as it is
  }
  return Lower(text.substr(0, colon));
}

}  // namespace

bool IsLoopback(const std::string& host) {
  const std::string h = HostPart(host);
  return h == "localhost" || h == "::1" || h.rfind("127.", 0) == 0;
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
  if (IsLoopback(options.host) || options.trusted_network || options.viewers.signs_in()) return {};
  return "serving on " + options.host +
         " shows the records to everyone on the network: set the viewers' password first "
         "(quellmark-cli serve-password), or start with --trusted-network where everyone on the "
         "network may see the records";
}

std::vector<std::string> ServeWarnings(const ServeOptions& options) {
  std::vector<std::string> warnings;
  if (IsLoopback(options.host)) return warnings;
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

namespace {

constexpr const char* kSessionCookie = "quellmark_session";

// The value of cookie `name` in a Cookie header; empty when absent.
std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    auto end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

std::string SignInPage(const std::string& message) {
  std::string page = kSignInPage;
  page.replace(page.find("MESSAGE"), 7, message);
  return page;
}

// Requests being answered per client address, exports until their last byte: one address cannot
// take every worker.
class PerClient {
 public:
  static constexpr int kAtOnce = 8;
  // What a request holds while it is answered; empty when the address has its share already.
  // This PC itself, or a proxy on it that all the network's viewers come through, is not bound.
  std::shared_ptr<void> Enter(const std::string& address) {
    if (IsLoopback(address)) return std::make_shared<int>(0);
    std::lock_guard lock(mutex_);
    int& count = counts_[address];
    if (count >= kAtOnce) return nullptr;
    ++count;
    return std::shared_ptr<void>(static_cast<void*>(this),
                                 [this, address](void*) { Leave(address); });
  }

 private:
  void Leave(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (--counts_[address] <= 0) counts_.erase(address);
  }

  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

void Plain(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

std::string Serve(const ServeOptions& options, const Source& source,
                  const std::function<bool()>& stopped, std::ostream& log) {
  if (auto refused = RefusedListen(options); !refused.empty()) return refused;
  std::unique_ptr<httplib::Server> serving;
  const bool tls = !options.certificate.empty();
#if defined(CPPHTTPLIB_OPENSSL_SUPPORT)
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
  server.new_task_queue = [] { return new httplib::ThreadPool(kConnections); };
  // Nothing here takes more than a password: a request that brings more is cut short.
  server.set_payload_max_length(1024);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_timeout(2);
  SignIn sign_in(options.viewers);
  PerClient per_client;
  const std::string cookie_flags =
      std::string("; Path=/; HttpOnly; SameSite=Strict") + (tls ? "; Secure" : "");
  // Signed in by the session's cookie, or, for the API, by a factory system's token.
  enum class Access { kIn, kOut, kTooMany };
  const auto access = [&](const httplib::Request& request) {
    if (!sign_in.required()) return Access::kIn;
    if (sign_in.SessionValid(CookieValue(request.get_header_value("Cookie"), kSessionCookie))) {
      return Access::kIn;
    }
    const std::string authorization = request.get_header_value("Authorization");
    if (request.path.rfind("/api/", 0) == 0 && authorization.rfind("Bearer ", 0) == 0) {
      switch (sign_in.TryToken(authorization.substr(7), request.remote_addr)) {
        case SignIn::Attempt::kSignedIn:
          return Access::kIn;
        case SignIn::Attempt::kTooMany:
          return Access::kTooMany;
        case SignIn::Attempt::kWrong:
          break;
      }
    }
    return Access::kOut;
  };
  // A request that names another host (a rebinding domain's page in the operator's browser) is
  // not answered; a form posted from another site's page neither.
  server.set_pre_routing_handler(
      [&options](const httplib::Request& request, httplib::Response& response) {
        if (!HostAllowed(request.get_header_value("Host"), options)) {
          Plain(response, 421, "this server does not answer to that host name");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (request.method == "POST" && request.has_header("Origin")) {
          std::string origin = request.get_header_value("Origin");
          const auto scheme = origin.find("://");
          if (scheme == std::string::npos || !HostAllowed(origin.substr(scheme + 3), options)) {
            Plain(response, 403, "a form from another site is not taken");
            return httplib::Server::HandlerResponse::Handled;
          }
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });
  // Every viewer asks for the ports' state once a second: one answer per second serves them all.
  // The shift's figures and the orders', asked every ten seconds, are computed once in five.
  const auto compute = [&source](const char* path) {
    return [&source, path](std::chrono::system_clock::time_point now) {
      return Answer(path, {}, source, now);
    };
  };
  SharedAnswer now_shared(std::chrono::seconds(1), compute("/api/now"));
  SharedAnswer shift_shared(std::chrono::seconds(5), compute("/api/shift"));
  SharedAnswer orders_shared(std::chrono::seconds(5), compute("/api/orders"));
  const auto shared_for = [&](const std::string& path) -> SharedAnswer* {
    if (path == "/api/now") return &now_shared;
    if (path == "/api/shift") return &shift_shared;
    if (path == "/api/orders") return &orders_shared;
    return nullptr;
  };
  const auto answer = [&](const httplib::Request& request, httplib::Response& response,
                          const std::shared_ptr<void>& hold) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    if (sign_in.required() && request.path == "/sign-in") {
      response.set_content(SignInPage(""), "text/html; charset=utf-8");
      return;
    }
    switch (access(request)) {
      case Access::kIn:
        break;
      case Access::kTooMany:
        Plain(response, 429, "too many failed attempts: try again in a minute");
        return;
      case Access::kOut:
        if (request.path.rfind("/api/", 0) == 0) {
          response.status = 401;
          response.set_content("{\"error\":\"sign in to see the line\"}", "application/json");
        } else {
          response.status = 303;
          response.set_header("Location", "/sign-in");
        }
        return;
    }
    const auto query = request.target.find('?');
    const auto now = std::chrono::system_clock::now();
    Response r;
    if (query != std::string::npos && request.target.size() - query - 1 > kMaxQueryBytes) {
      r = {414, "text/plain; charset=utf-8", "the query is too long\n", {}};
    } else if (SharedAnswer* shared = shared_for(request.path); shared && request.params.empty()) {
      r = shared->Get(now);
    } else {
      r = Answer(request.path, request.params, source, now);
      // Signed in, the page offers to sign out.
      if (sign_in.required() && r.status == 200 && r.type.rfind("text/html", 0) == 0) {
        const std::string hidden = "action=\"/sign-out\" hidden";
        const auto at = r.body.find(hidden);
        if (at != std::string::npos) r.body.replace(at, hidden.size(), "action=\"/sign-out\"");
      }
    }
    response.status = r.status;
    if (!r.stream) {
      response.set_content(r.body, r.type.c_str());
      return;
    }
    response.set_chunked_content_provider(
        r.type, [stream = r.stream, &log, hold](std::size_t, httplib::DataSink& sink) {
          std::string error;
          try {
            error = stream([&](const std::string& piece) {
              if (!sink.write(piece.data(), piece.size())) throw ReaderGone{};
            });
          } catch (const ReaderGone&) {
            // Its reader left: the scan stops, and its connection serves others again.
            return false;
          }
          // The rows that could not be read are not pretended to be all: the answer breaks off.
          if (!error.empty()) {
            log << "the export broke off: the record could not be read to the end" << std::endl;
            // Marked in its last line, for whoever opens what arrived.
            const std::string mark =
                "\r\n# the export broke off here: the record could not be read "
                "to the end\r\n";
            sink.write(mark.data(), mark.size());
            return false;
          }
          sink.done();
          return true;
        });
  };
  // One address holds a bounded share of the workers.
  const auto bounded = [&per_client](auto handler) {
    return [&per_client, handler](const httplib::Request& request, httplib::Response& response) {
      const std::shared_ptr<void> hold = per_client.Enter(request.remote_addr);
      if (!hold) {
        Plain(response, 429, "too many requests at once from this address");
        return;
      }
      handler(request, response, hold);
    };
  };
  server.Get(".*", bounded(answer));
  if (sign_in.required()) {
    server.Post("/sign-in", bounded([&](const httplib::Request& request,
                                        httplib::Response& response, const std::shared_ptr<void>&) {
                  response.set_header("Cache-Control", "no-store");
                  std::string session;
                  const auto attempt = sign_in.TryPassword(request.get_param_value("password"),
                                                           request.remote_addr, session);
                  if (attempt == SignIn::Attempt::kSignedIn) {
                    log << "signed in from " << request.remote_addr << std::endl;
                    response.status = 303;
                    response.set_header(
                        "Set-Cookie",
                        std::string(kSessionCookie) + "=" + session + cookie_flags + "; Max-Age=" +
                            std::to_string(std::chrono::seconds(SignIn::kSessionLife).count()));
                    response.set_header("Location", "/");
                    return;
                  }
                  const bool too_many = attempt == SignIn::Attempt::kTooMany;
                  log << (too_many ? "sign-in refused, too many failed attempts, from "
                                   : "a wrong password from ")
                      << request.remote_addr << std::endl;
                  response.status = too_many ? 429 : 401;
                  response.set_content(
                      SignInPage(too_many ? "Too many failed attempts: try again in a minute."
                                          : "Wrong password."),
                      "text/html; charset=utf-8");
                }));
    server.Post(
        "/sign-out", bounded([&](const httplib::Request& request, httplib::Response& response,
                                 const std::shared_ptr<void>&) {
          sign_in.SignOut(CookieValue(request.get_header_value("Cookie"), kSessionCookie));
          response.status = 303;
          response.set_header("Set-Cookie",
                              std::string(kSessionCookie) + "=" + cookie_flags + "; Max-Age=0");
          response.set_header("Location", "/sign-in");
        }));
  }
  const auto refused = [](const httplib::Request&, httplib::Response& response) {
    response.status = 405;
    response.set_header("Allow", "GET");
    response.set_content("this server only reads\n", "text/plain; charset=utf-8");
  };
  server.Post(".*", refused);
  server.Put(".*", refused);
  server.Patch(".*", refused);
  server.Delete(".*", refused);
  server.Options(".*", refused);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                  std::exception_ptr) {
    response.status = 500;
    response.set_content("the server could not answer\n", "text/plain; charset=utf-8");
  });
  const std::string& host = options.host;
  if (!server.bind_to_port(host, options.port)) {
    return "cannot listen on " + host + ":" + std::to_string(options.port);
  }
  for (const auto& warning : ServeWarnings(options)) log << warning << std::endl;
  log << "serving " << source.name << " on " << (tls ? "https" : "http") << "://" << host << ":"
      << options.port << "/" << (sign_in.required() ? ", signed in" : "") << " (Ctrl-C stops)"
      << std::endl;
  std::thread listening([&server] { server.listen_after_bind(); });
  while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.stop();
  listening.join();
  return {};
}

}  // namespace quellmark::web

#include "web/Server.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

namespace quellmark::web {
namespace {

// Connections served at once: a few dozen slow or idle sockets leave the others their answers.
constexpr std::size_t kConnections = 64;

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

std::string RefusedListen(const ServeOptions& options) {
  if (IsLoopback(options.host) || options.trusted_network) return {};
  return "serving on " + options.host +
         " shows the records to everyone on the network, and the page has no sign-in: serve on "
         "127.0.0.1 (the default) and let others see it through a proxy that signs them in, or "
         "start with --trusted-network where everyone on the network may see the records";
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

std::string Serve(const ServeOptions& options, const Source& source,
                  const std::function<bool()>& stopped, std::ostream& log) {
  if (auto refused = RefusedListen(options); !refused.empty()) return refused;
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kConnections); };
  // Nothing here takes a body: a request that brings one is cut short.
  server.set_payload_max_length(1024);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_timeout(2);
  // A request that names another host (a rebinding domain's page in the operator's browser) is
  // not answered.
  server.set_pre_routing_handler(
      [&options](const httplib::Request& request, httplib::Response& response) {
        if (HostAllowed(request.get_header_value("Host"), options)) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 421;
        response.set_content("this server does not answer to that host name\n",
                             "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      });
  // Every viewer asks for the ports' state once a second: one answer per second serves them all.
  std::mutex now_mutex;
  std::chrono::system_clock::time_point now_second{};
  Response now_answer;
  const auto answer = [&](const httplib::Request& request, httplib::Response& response) {
    const auto query = request.target.find('?');
    const auto now = std::chrono::system_clock::now();
    Response r;
    if (query != std::string::npos && request.target.size() - query - 1 > kMaxQueryBytes) {
      r = {414, "text/plain; charset=utf-8", "the query is too long\n", {}};
    } else if (request.path == "/api/now" && request.params.empty()) {
      std::lock_guard lock(now_mutex);
      const auto second = std::chrono::floor<std::chrono::seconds>(now);
      if (second != now_second) {
        r = Answer(request.path, request.params, source, now);
        // Only an answer is kept: a record that cannot be read is asked again at once.
        if (r.status == 200) {
          now_answer = r;
          now_second = second;
        }
      } else {
        r = now_answer;
      }
    } else {
      r = Answer(request.path, request.params, source, now);
    }
    response.status = r.status;
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    if (!r.stream) {
      response.set_content(r.body, r.type.c_str());
      return;
    }
    response.set_chunked_content_provider(
        r.type, [stream = r.stream, &log](std::size_t, httplib::DataSink& sink) {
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
  server.Get(".*", answer);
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
  if (!IsLoopback(host)) {
    log << "warning: the network is taken as trusted: everyone who reaches " << host
        << " sees the records, without signing in" << std::endl;
  }
  log << "serving " << source.name << " on http://" << host << ":" << options.port
      << "/ (Ctrl-C stops)" << std::endl;
  std::thread listening([&server] { server.listen_after_bind(); });
  while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.stop();
  listening.join();
  return {};
}

}  // namespace quellmark::web

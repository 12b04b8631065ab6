#include "web/Server.h"

#include <httplib.h>

#include <chrono>
#include <thread>

namespace quellmark::web {

std::string Serve(const std::string& host, int port, const Source& source,
                  const std::function<bool()>& stopped, std::ostream& log) {
  httplib::Server server;
  // Nothing here takes a body: a request that brings one is cut short.
  server.set_payload_max_length(1024);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(10, 0);
  const auto answer = [&](const httplib::Request& request, httplib::Response& response) {
    const auto query = request.target.find('?');
    Response r;
    if (query != std::string::npos && request.target.size() - query - 1 > kMaxQueryBytes) {
      r = {414, "text/plain; charset=utf-8", "the query is too long\n", {}};
    } else {
      r = Answer(request.path, request.params, source, std::chrono::system_clock::now());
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
          bool open = true;
          const std::string error = stream([&](const std::string& piece) {
            open = open && sink.write(piece.data(), piece.size());
          });
          // The rows that could not be read are not pretended to be all: the answer breaks off.
          if (!error.empty()) {
            log << "the export broke off: the record could not be read to the end" << std::endl;
            return false;
          }
          sink.done();
          return open;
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
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                  std::exception_ptr) {
    response.status = 500;
    response.set_content("the server could not answer\n", "text/plain; charset=utf-8");
  });
  if (!server.bind_to_port(host, port)) {
    return "cannot listen on " + host + ":" + std::to_string(port);
  }
  log << "serving " << source.name << " on http://" << host << ":" << port << "/ (Ctrl-C stops)"
      << std::endl;
  std::thread listening([&server] { server.listen_after_bind(); });
  while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.stop();
  listening.join();
  return {};
}

}  // namespace quellmark::web

#include "web/Server.h"

#include <microhttpd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#endif

#include "web/Access.h"
#include "web/Routes.h"
#include "web/SharedAnswer.h"

namespace quellmark::web {
namespace {

// Connections served at once, each by a thread of its own, and from one address other than this
// PC's (a browser keeps a few open): a socket past either is closed as it comes, so slow or idle
// sockets from one address, or from a few hundred, cannot take the page from others.
constexpr unsigned kConnections = 768;
constexpr int kConnectionsPerAddress = 16;
// What a connection may hold of a request's head: more is answered 431 (or 414 for its first
// line) before it is stored. The memory of every connection together stays bounded.
constexpr std::size_t kConnectionMemory = 32 * 1024;
// A connection that sends or takes nothing for this long is closed; a request whose head (and
// body) has not come whole this long after its connection opened or the last answer went out is
// cut off, however slowly it trickles in.
constexpr unsigned kIdleSeconds = 10;
constexpr std::chrono::seconds kRequestDeadline{10};
// An export's rows are read ahead of a slow reader by this much at most.
constexpr std::size_t kStreamAhead = 256 * 1024;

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

bool TlsBuilt() { return MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES; }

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

namespace {

#if defined(_WIN32)
void CutOff(MHD_socket socket) { ::shutdown(socket, SD_BOTH); }
#else
void CutOff(MHD_socket socket) { ::shutdown(socket, SHUT_RDWR); }
#endif

// The numeric address of `address` (an IPv4 address seen through an IPv6 socket as itself).
std::string AddressText(const sockaddr* address) {
  if (!address) return {};
  char text[NI_MAXHOST] = {};
  const socklen_t size = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::getnameinfo(address, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  std::string out = text;
  if (out.rfind("::ffff:", 0) == 0 && out.find('.') != std::string::npos) out.erase(0, 7);
  return out;
}

// A stream's rows, read by a thread of its own ahead of the connection that sends them (at most
// kStreamAhead), until the reader has taken them all or has gone.
class Streamed {
 public:
  Streamed(std::function<std::string(const Response::Write&)> stream, std::shared_ptr<void> hold,
           std::ostream& log)
      : hold_(std::move(hold)), thread_([this, stream = std::move(stream), &log] {
          Produce(stream, log);
        }) {}
  ~Streamed() {
    {
      std::lock_guard lock(mutex_);
      gone_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // What the connection sends next: up to `max` bytes, or the end.
  ssize_t Read(char* buffer, std::size_t max) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ahead_.empty() || ended_ || gone_; });
    if (!ahead_.empty()) {
      const std::size_t n = std::min(max, ahead_.size());
      std::copy_n(ahead_.begin(), n, buffer);
      ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(n));
      changed_.notify_all();
      return static_cast<ssize_t>(n);
    }
    // The rows that could not be read are not pretended to be all: the answer breaks off.
    if (gone_ || broken_) return MHD_CONTENT_READER_END_WITH_ERROR;
    return MHD_CONTENT_READER_END_OF_STREAM;
  }

  // The server stops: the reader is gone.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      gone_ = true;
    }
    changed_.notify_all();
  }

 private:
  // Thrown by the writer when its reader has gone: the scan stops there.
  struct ReaderGone {};

  void Produce(const std::function<std::string(const Response::Write&)>& stream,
               std::ostream& log) {
    std::string error;
    try {
      error = stream([this](const std::string& piece) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ahead_.size() < kStreamAhead || gone_; });
        if (gone_) throw ReaderGone{};
        ahead_.insert(ahead_.end(), piece.begin(), piece.end());
        changed_.notify_all();
      });
    } catch (const ReaderGone&) {
      // Its reader left: the scan stops, and its connection is free again.
    } catch (const std::exception&) {
      error = "the export could not be written";
    }
    std::lock_guard lock(mutex_);
    if (!error.empty() && !gone_) {
      log << "the export broke off: the record could not be read to the end" << std::endl;
      // Marked in its last line, for whoever opens what arrived.
      const std::string mark =
          "\r\n# the export broke off here: the record could not be read to the end\r\n";
      ahead_.insert(ahead_.end(), mark.begin(), mark.end());
      broken_ = true;
    }
    ended_ = true;
    changed_.notify_all();
  }

  std::shared_ptr<void> hold_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<char> ahead_;
  bool ended_ = false;
  bool broken_ = false;
  bool gone_ = false;
  std::thread thread_;  // last: it starts once everything above is made
};

// One request on its way in: its head, then its body.
struct Exchange {
  std::string uri;
  HttpRequest request;
  bool headed = false;
  bool too_long = false;
  bool answered = false;
};

// The server on libmicrohttpd: a thread per connection, the connections bounded in all and per
// address, a deadline for every request to come whole, and the answers of `router`.
class MhdServer {
 public:
  MhdServer(Router& router, std::ostream& log) : router_(router), log_(log) {}
  ~MhdServer() { Stop(); }

  // Listens on `host`:`port` (0: a free one); the port, or -1 when it cannot.
  int Start(const std::string& host, int port, const std::string& certificate,
            const std::string& key) {
#if defined(_WIN32)
    // The sockets' library, for the address's look-up before the daemon starts (counted: the
    // daemon's own start takes it too).
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return -1;
    struct Cleanup {
      ~Cleanup() { WSACleanup(); }
    } cleanup;
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return -1;
    sockaddr_storage address{};
    std::memcpy(&address, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof address));
    const bool v6 = found->ai_family == AF_INET6;
    ::freeaddrinfo(found);
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                     MHD_USE_AUTO | (v6 ? static_cast<unsigned>(MHD_USE_IPv6) : 0u);
    if (!certificate.empty()) flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_CONNECTION_LIMIT, kConnections, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&MhdServer::Begin), this},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&MhdServer::Connection), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&MhdServer::Completed), this},
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&MhdServer::Quiet), nullptr},
    };
    if (!certificate.empty()) {
      items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(certificate.c_str())});
      items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(key.c_str())});
    }
    items.push_back({MHD_OPTION_END, 0, nullptr});
    daemon_ = MHD_start_daemon(flags, 0, &MhdServer::Admit, this, &MhdServer::Access, this,
                               MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
    if (!daemon_) return -1;
    watchdog_ = std::thread([this] { Watch(); });
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : port;
  }

  void Stop() {
    if (!daemon_) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (Streamed* stream : streams_) stream->Stop();
    }
    watched_.notify_all();
    watchdog_.join();
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }

 private:
  struct Open {
    MHD_socket socket;
    std::string address;
    bool waiting = true;  // for a request to come whole
    std::chrono::steady_clock::time_point since;
  };

  static void Quiet(void*, const char*, va_list) {}

  // A new connection: refused when the server has its connections, or its address its share
  // (this PC's own are bound only in all: a proxy on it brings everyone's).
  static MHD_Result Admit(void* self, const sockaddr* address, socklen_t) {
    auto& server = *static_cast<MhdServer*>(self);
    const std::string text = AddressText(address);
    std::lock_guard lock(server.mutex_);
    if (IsLoopback(text)) return MHD_YES;
    const auto it = server.per_address_.find(text);
    return it == server.per_address_.end() || it->second < kConnectionsPerAddress ? MHD_YES
                                                                                   : MHD_NO;
  }

  static void Connection(void* self, MHD_Connection* connection, void**,
                         MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<MhdServer*>(self);
    std::lock_guard lock(server.mutex_);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const MHD_ConnectionInfo* fd =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      const MHD_ConnectionInfo* from =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      Open open{fd ? fd->connect_fd : MHD_INVALID_SOCKET,
                from ? AddressText(from->client_addr) : std::string(), true,
                std::chrono::steady_clock::now()};
      ++server.per_address_[open.address];
      server.open_[connection] = std::move(open);
      return;
    }
    // Closed: told before its socket is closed, so the watchdog never cuts another's.
    const auto it = server.open_.find(connection);
    if (it == server.open_.end()) return;
    if (--server.per_address_[it->second.address] <= 0) server.per_address_.erase(it->second.address);
    server.open_.erase(it);
  }

  // A request's first line has come: its exchange begins.
  static void* Begin(void*, const char* uri, MHD_Connection*) {
    auto* exchange = new Exchange;
    exchange->uri = uri ? uri : "";
    return exchange;
  }

  // A request's answer has gone (or the connection broke): the connection waits for the next.
  static void Completed(void* self, MHD_Connection* connection, void** context,
                        MHD_RequestTerminationCode) {
    delete static_cast<Exchange*>(*context);
    *context = nullptr;
    auto& server = *static_cast<MhdServer*>(self);
    std::lock_guard lock(server.mutex_);
    const auto it = server.open_.find(connection);
    if (it != server.open_.end()) {
      it->second.waiting = true;
      it->second.since = std::chrono::steady_clock::now();
    }
  }

  // The exchange is answered from here on (before its answer is computed: the request came whole,
  // and the deadline for it to come no longer applies, however long the answer takes).
  void Answering(Exchange& exchange, MHD_Connection* connection) {
    exchange.answered = true;
    std::lock_guard lock(mutex_);
    const auto it = open_.find(connection);
    if (it != open_.end()) it->second.waiting = false;
  }

  static MHD_Result Access(void* self, MHD_Connection* connection, const char*, const char* method,
                           const char*, const char* upload, std::size_t* upload_size,
                           void** context) {
    auto& server = *static_cast<MhdServer*>(self);
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) return MHD_NO;
    HttpRequest& request = exchange->request;
    if (!exchange->headed) {
      exchange->headed = true;
      request.method = method ? method : "";
      request.target = exchange->uri;
      const auto mark = request.target.find('?');
      request.path = PercentDecoded(request.target.substr(0, mark), false);
      if (mark != std::string::npos) request.params = QueryParams(request.target.substr(mark + 1));
      MHD_get_connection_values(
          connection, MHD_HEADER_KIND,
          [](void* into, MHD_ValueKind, const char* name, const char* value) -> MHD_Result {
            std::string key = name ? name : "";
            std::transform(key.begin(), key.end(), key.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            static_cast<HttpRequest*>(into)->headers.emplace(key, value ? value : "");
            return MHD_YES;
          },
          &request);
      const MHD_ConnectionInfo* from =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      request.remote_addr = from ? AddressText(from->client_addr) : std::string();
      if (auto refused = server.router_.RefusedBeforeBody(request)) {
        server.Answering(*exchange, connection);
        return server.Queue(connection, std::move(*refused));
      }
      // A request with a body is answered once the body is whole; one without, at once.
      if (request.method == "GET" || request.method == "HEAD" || !request.has_header("content-length")) {
        server.Answering(*exchange, connection);
        return server.Queue(connection, server.router_.Handle(request));
      }
      return MHD_YES;
    }
    if (*upload_size > 0) {
      if (!exchange->answered) {
        if (request.body.size() + *upload_size > kMaxBodyBytes) {
          exchange->too_long = true;
        } else {
          request.body.append(upload, *upload_size);
        }
      }
      *upload_size = 0;
      return MHD_YES;
    }
    if (exchange->answered) return MHD_YES;
    server.Answering(*exchange, connection);
    if (exchange->too_long) {
      HttpAnswer refused;
      refused.status = 413;
      refused.body = "the request is too long\n";
      return server.Queue(connection, std::move(refused));
    }
    return server.Queue(connection, server.router_.Handle(request));
  }

  MHD_Result Queue(MHD_Connection* connection, HttpAnswer answer) {
    MHD_Response* response = nullptr;
    if (answer.stream) {
      auto* streaming = new Streaming{this, std::make_unique<Streamed>(std::move(answer.stream),
                                                                       answer.hold, log_)};
      {
        std::lock_guard lock(mutex_);
        streams_.insert(streaming->streamed.get());
        if (stopping_) streaming->streamed->Stop();
      }
      response = MHD_create_response_from_callback(
          MHD_SIZE_UNKNOWN, 64 * 1024,
          [](void* cls, std::uint64_t, char* buffer, std::size_t max) -> ssize_t {
            return static_cast<Streaming*>(cls)->streamed->Read(buffer, max);
          },
          streaming, &MhdServer::StreamDone);
      if (!response) {
        StreamDone(streaming);
        return MHD_NO;
      }
    } else {
      response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(),
                                                 MHD_RESPMEM_MUST_COPY);
      if (!response) return MHD_NO;
    }
    MHD_add_response_header(response, "Content-Type", answer.type.c_str());
    for (const auto& [name, value] : answer.headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  // A stream's answer, with the server that keeps a list of them.
  struct Streaming {
    MhdServer* server;
    std::unique_ptr<Streamed> streamed;
  };

  static void StreamDone(void* cls) {
    auto* streaming = static_cast<Streaming*>(cls);
    {
      std::lock_guard lock(streaming->server->mutex_);
      streaming->server->streams_.erase(streaming->streamed.get());
    }
    delete streaming;
  }

  // Cuts off every connection whose request has not come whole by its deadline.
  void Watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const auto now = std::chrono::steady_clock::now();
      for (auto& [connection, open] : open_) {
        if (open.waiting && now - open.since >= kRequestDeadline &&
            open.socket != MHD_INVALID_SOCKET) {
          CutOff(open.socket);
          open.waiting = false;
        }
      }
      watched_.wait_for(lock, std::chrono::milliseconds(250));
    }
  }

  Router& router_;
  std::ostream& log_;
  MHD_Daemon* daemon_ = nullptr;
  std::mutex mutex_;
  std::condition_variable watched_;
  bool stopping_ = false;
  std::map<MHD_Connection*, Open> open_;
  std::map<std::string, int> per_address_;
  std::set<Streamed*> streams_;
  std::thread watchdog_;
};

// The contents of `file`; false when it cannot be read.
bool ReadWhole(const std::string& file, std::string& text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return static_cast<bool>(in) || in.eof();
}

// True when `certificate` and `key` are a PEM certificate and its private key.
bool CertificatePair(const std::string& certificate, const std::string& key) {
#if defined(_WIN32)
  (void)certificate;
  (void)key;
  return false;
#else
  BIO* cert_bio = BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size()));
  BIO* key_bio = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* pkey = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  const bool pair = cert && pkey && X509_check_private_key(cert, pkey) == 1;
  EVP_PKEY_free(pkey);
  X509_free(cert);
  BIO_free(key_bio);
  BIO_free(cert_bio);
  return pair;
#endif
}

}  // namespace

std::string Serve(const ServeOptions& options, const Source& source,
                  const std::function<bool()>& stopped, std::ostream& log) {
  if (auto refused = RefusedListen(options); !refused.empty()) return refused;
  const bool tls = !options.certificate.empty();
  std::string certificate;
  std::string key;
  if (tls && (!ReadWhole(options.certificate, certificate) || !ReadWhole(options.key, key) ||
              !CertificatePair(certificate, key))) {
    return "cannot serve over TLS with " + options.certificate + " and " + options.key +
           ": not a certificate and its private key (PEM files) that can be read";
  }
  AccessGate gate(options, tls);
  SharedAnswers shared(source);
  Router router(gate, source, shared, log);
  MhdServer server(router, log);
  const int port = server.Start(options.host, options.port, certificate, key);
  if (port < 0) return "cannot listen on " + options.host + ":" + std::to_string(options.port);
  for (const auto& warning : ServeWarnings(options)) log << warning << std::endl;
  log << "serving " << source.name << " on " << (tls ? "https" : "http") << "://" << options.host
      << ":" << port << "/" << (gate.sign_in().required() ? ", signed in" : "")
      << " (Ctrl-C stops)" << std::endl;
  if (options.listening) options.listening(port);
  while (!stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.Stop();
  return {};
}

}  // namespace quellmark::web

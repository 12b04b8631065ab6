// The server's access gate: who may be answered at all, before any route. A request that names
// another host (a rebinding domain's page in the operator's browser) is not answered, nor a form
// posted from another site's page; with a password or token set, a request needs a session or,
// for the API, a token; and one address other than this PC holds a bounded share of the workers.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "web/Http.h"
#include "web/Server.h"
#include "web/SignIn.h"

namespace quellmark::web {

inline constexpr const char* kSessionCookie = "quellmark_session";
// The cookie of a browser that has signed in here before (SignIn's known browsers).
inline constexpr const char* kBrowserCookie = "quellmark_browser";

// The value of cookie `name` in a Cookie header; empty when absent.
std::string CookieValue(const std::string& header, const std::string& name);

class AccessGate {
 public:
  AccessGate(const ServeOptions& options, bool tls);

  // Why a request is not answered at all, before its route: a status and its text; nothing when
  // it may go on.
  struct Refusal {
    int status;
    std::string text;
  };
  std::optional<Refusal> Refused(const HttpRequest& request) const;

  // The client's address: the peer's, or behind a trusted proxy the one the proxy names.
  std::string ClientAddress(const HttpRequest& request) const;

  // Whether the request may see what it asks for: signed in by its session's cookie, or, for the
  // API, by a factory system's token.
  // kWrongToken: a token that opens nothing (said in the log, answered as kOut).
  enum class Access { kIn, kOut, kWrongToken, kTooMany };
  Access Check(const HttpRequest& request);

  // What a request holds while it is answered (an export until its last byte); nothing when its
  // address has its share already. This PC itself, or a proxy on it that all the network's
  // viewers come through, is not bound.
  static constexpr int kAtOnce = 8;
  std::shared_ptr<void> Enter(const std::string& address);

  SignIn& sign_in() { return sign_in_; }
  // The flags of the session's cookie.
  const std::string& cookie_flags() const { return cookie_flags_; }
  // Served over TLS.
  bool tls() const { return tls_; }

 private:
  void Leave(const std::string& address);

  const ServeOptions& options_;
  SignIn sign_in_;
  bool tls_;
  std::string cookie_flags_;
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

}  // namespace quellmark::web

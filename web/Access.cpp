#include "web/Access.h"

#include <algorithm>

namespace quellmark::web {

std::string CookieValue(const std::string& header, const std::string& name) {
  std::size_t at = 0;
  while (at < header.size()) {
    auto end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    pair.erase(0, pair.find_first_not_of(' '));
    // The `=` is part of the match, so a cookie whose name merely begins with `name` is passed
    // over.
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

AccessGate::AccessGate(const ServeOptions& options, bool tls)
    : options_(options),
      sign_in_(options.viewers),
      tls_(tls),
      cookie_flags_(std::string("; Path=/; HttpOnly; SameSite=Strict") + (tls ? "; Secure" : "")) {}

std::optional<AccessGate::Refusal> AccessGate::Refused(const HttpRequest& request) const {
  if (!HostAllowed(request.header("host"), options_)) {
    return Refusal{421, "this server does not answer to that host name"};
  }
  if (request.method == "POST" && request.has_header("origin")) {
    const std::string origin = request.header("origin");
    const auto scheme = origin.find("://");
    if (scheme == std::string::npos || !HostAllowed(origin.substr(scheme + 3), options_)) {
      return Refusal{403, "a form from another site is not taken"};
    }
  }
  return std::nullopt;
}

std::string AccessGate::ClientAddress(const HttpRequest& request) const {
  const auto& proxies = options_.trusted_proxies;
  if (std::find(proxies.begin(), proxies.end(), request.remote_addr) == proxies.end()) {
    return request.remote_addr;
  }
  // The last entry is the one the proxy added; those before it are the client's own words.
  const std::string forwarded = request.header("x-forwarded-for");
  const auto comma = forwarded.rfind(',');
  std::string last = forwarded.substr(comma == std::string::npos ? 0 : comma + 1);
  last.erase(0, last.find_first_not_of(" \t"));
  last.erase(last.find_last_not_of(" \t") + 1);
  if (last.empty() || last.size() > 45 ||
      last.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos) {
    return request.remote_addr;
  }
  return last;
}

AccessGate::Access AccessGate::Check(const HttpRequest& request) {
  if (!sign_in_.required()) return Access::kIn;
  if (sign_in_.SessionValid(CookieValue(request.header("cookie"), kSessionCookie))) {
    return Access::kIn;
  }
  const std::string authorization = request.header("authorization");
  if (request.path.rfind("/api/", 0) == 0 && authorization.rfind("Bearer ", 0) == 0) {
    switch (sign_in_.TryToken(authorization.substr(7), ClientAddress(request))) {
      case SignIn::Attempt::kSignedIn:
        return Access::kIn;
      case SignIn::Attempt::kTooMany:
        return Access::kTooMany;
      case SignIn::Attempt::kWrong:
        return Access::kWrongToken;
    }
  }
  return Access::kOut;
}

std::shared_ptr<void> AccessGate::Enter(const std::string& address) {
  // Null means refused, so an unbound address gets a real object, though nothing is counted.
  if (IsLoopback(address)) return std::make_shared<int>(0);
  std::lock_guard lock(mutex_);
  int& count = counts_[address];
  if (count >= kAtOnce) return nullptr;
  ++count;
  // The pointer owns nothing: its deleter calls Leave, so the gate must outlive each hold.
  return std::shared_ptr<void>(static_cast<void*>(this),
                               [this, address](void*) { Leave(address); });
}

void AccessGate::Leave(const std::string& address) {
  std::lock_guard lock(mutex_);
  // Erasing at zero keeps the map to addresses with requests under way.
  if (--counts_[address] <= 0) counts_.erase(address);
}

}  // namespace quellmark::web

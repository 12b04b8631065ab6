#include "web/Routes.h"

#include <chrono>
#include <exception>
#include <memory>

#include "record/StationName.h"
#include "web/Page.h"
#include "web/SharedAnswer.h"

namespace quellmark::web {
namespace {

HttpAnswer Plain(int status, const std::string& text) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = text + "\n";
  return answer;
}

// Why the query of `target` is refused before anything reads it, or empty: a value that holds a
// raw "=" ("device_id=abc=3" would be read as board 3), or a password in the address of the
// sign-in (the logs of a proxy and the browser's history would keep it).
std::string QueryRefusal(const std::string& path, const std::string& target) {
  const auto mark = target.find('?');
  if (mark == std::string::npos) return {};
  if (path == "/sign-in") return "the password goes in the sign-in form, never in the address";
  for (std::size_t start = mark + 1; start <= target.size();) {
    const std::size_t end = std::min(target.find('&', start), target.size());
    const std::size_t equals = target.find('=', start);
    if (equals < end && target.find('=', equals + 1) < end) {
      return "a parameter's value holds \"=\" (write it %3D)";
    }
    start = end + 1;
  }
  return {};
}

// The log, its line begun with the time (UTC), as every line of who signed in or failed to.
std::ostream& Logged(std::ostream& log) {
  return log << UtcText(std::chrono::system_clock::now()) << " ";
}

}  // namespace

HttpAnswer PageAnswer(const std::string& html) {
  HttpAnswer answer;
  answer.type = "text/html; charset=utf-8";
  answer.body = html;
  answer.set_header("Content-Security-Policy", ContentSecurityPolicy(&html));
  return answer;
}

std::optional<HttpAnswer> Router::RefusedBeforeBody(const HttpRequest& request) {
  std::optional<HttpAnswer> refused;
  // A request that names another host is not answered; a form posted from another site's page
  // neither.
  if (const auto refusal = gate_.Refused(request)) {
    refused = Plain(refusal->status, refusal->text);
  } else if (request.has_header("transfer-encoding")) {
    // Nothing here takes more than a password, and a browser's form says its length: a body
    // without one is refused before it is read.
    refused = Plain(411, "a body is taken with its Content-Length only");
  } else if (const std::string length = request.header("content-length");
             !length.empty() && (length.size() > 6 ||
                                 length.find_first_not_of("0123456789") != std::string::npos ||
                                 std::stoul(length) > kMaxBodyBytes)) {
    refused = Plain(413, "the request is too long");
  } else if (const auto refusal = QueryRefusal(request.path, request.target); !refusal.empty()) {
    refused = Plain(400, refusal);
  }
  if (refused) Finish(*refused);
  return refused;
}

HttpAnswer Router::Handle(const HttpRequest& request) {
  HttpAnswer answer;
  try {
    answer = Route(request);
  } catch (const std::exception&) {
    answer = Plain(500, "the server could not answer");
  }
  Finish(answer);
  return answer;
}

void Router::Finish(HttpAnswer& answer) const {
  // Every answer: its page runs its own scripts alone (a page's policy came with its body), no
  // address of the page goes to another site, and over TLS the browser keeps to it.
  if (!answer.has_header("Content-Security-Policy")) {
    answer.set_header("Content-Security-Policy", ContentSecurityPolicy(nullptr));
  }
  answer.set_header("Referrer-Policy", "same-origin");
  if (gate_.tls()) answer.set_header("Strict-Transport-Security", "max-age=31536000");
}

HttpAnswer Router::Route(const HttpRequest& request) {
  const bool reads = request.method == "GET" || request.method == "HEAD";
  const bool signs_in = gate_.sign_in().required();
  if (!reads && !(request.method == "POST" && signs_in &&
                  (request.path == "/sign-in" || request.path == "/sign-out"))) {
    HttpAnswer refused = Plain(405, "this server only reads");
    refused.set_header("Allow", "GET");
    return refused;
  }
  // One address holds a bounded share of the server.
  const std::shared_ptr<void> hold = gate_.Enter(gate_.ClientAddress(request));
  if (!hold) return Plain(429, "too many requests at once from this address");
  HttpAnswer answer = reads                         ? Get(request)
                      : request.path == "/sign-in" ? SignInPost(request)
                                                    : SignOutPost(request);
  answer.hold = hold;
  return answer;
}

HttpAnswer Router::Get(const HttpRequest& request) {
  SignIn& sign_in = gate_.sign_in();
  const auto finish = [](HttpAnswer answer) {
    answer.set_header("Cache-Control", "no-store");
    answer.set_header("X-Content-Type-Options", "nosniff");
    answer.set_header("X-Frame-Options", "DENY");
    return answer;
  };
  if (sign_in.required() && request.path == "/sign-in") return finish(PageAnswer(SignInPage("")));
  switch (gate_.Check(request)) {
    case AccessGate::Access::kIn:
      break;
    case AccessGate::Access::kTooMany:
      return finish(Plain(429, "too many failed attempts: try again in a minute"));
    case AccessGate::Access::kWrongToken:
      Logged(log_) << "a wrong token from " << gate_.ClientAddress(request) << std::endl;
      [[fallthrough]];
    case AccessGate::Access::kOut: {
      HttpAnswer out;
      if (request.path.rfind("/api/", 0) == 0) {
        out.status = 401;
        out.type = "application/json";
        out.body = "{\"error\":\"sign in to see the line\"}";
      } else {
        out.status = 303;
        out.set_header("Location", "/sign-in");
      }
      return finish(std::move(out));
    }
  }
  const auto query = request.target.find('?');
  const auto now = std::chrono::system_clock::now();
  Response r;
  if (query != std::string::npos && request.target.size() - query - 1 > kMaxQueryBytes) {
    r = {414, "text/plain; charset=utf-8", "the query is too long\n", {}};
  } else if (SharedAnswer* common = shared_.For(request.path); common && request.params.empty()) {
    r = common->Get(now);
  } else {
    // Signed in, the page offers to sign out.
    r = Answer(request.path, request.params, source_, now, sign_in.required());
  }
  HttpAnswer answer;
  if (r.type.rfind("text/html", 0) == 0 && !r.stream) {
    answer = PageAnswer(r.body);
  } else {
    answer.type = r.type;
    answer.body = std::move(r.body);
    answer.stream = std::move(r.stream);
  }
  answer.status = r.status;
  return finish(std::move(answer));
}

HttpAnswer Router::SignInPost(const HttpRequest& request) {
  SignIn& sign_in = gate_.sign_in();
  const std::string client = gate_.ClientAddress(request);
  std::string session;
  std::string browser = CookieValue(request.header("cookie"), kBrowserCookie);
  const auto attempt = sign_in.TryPassword(request.form_value("password"), client, session,
                                           SignIn::Clock::now(), &browser);
  if (attempt == SignIn::Attempt::kSignedIn) {
    Logged(log_) << "signed in from " << client << std::endl;
    HttpAnswer in;
    in.status = 303;
    const auto age = [](auto life) {
      return "; Max-Age=" + std::to_string(std::chrono::seconds(life).count());
    };
    in.set_header("Cache-Control", "no-store");
    in.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + session +
                                    gate_.cookie_flags() + age(SignIn::kSessionLife));
    in.set_header("Set-Cookie", std::string(kBrowserCookie) + "=" + browser +
                                    gate_.cookie_flags() + age(SignIn::kBrowserLife));
    in.set_header("Location", "/");
    return in;
  }
  const bool too_many = attempt == SignIn::Attempt::kTooMany;
  Logged(log_) << (too_many ? "sign-in refused, too many failed attempts, from "
                            : "a wrong password from ")
               << client << std::endl;
  HttpAnswer out = PageAnswer(SignInPage(
      too_many ? "Too many failed attempts: try again in a minute." : "Wrong password."));
  out.status = too_many ? 429 : 401;
  out.set_header("Cache-Control", "no-store");
  return out;
}

HttpAnswer Router::SignOutPost(const HttpRequest& request) {
  gate_.sign_in().SignOut(CookieValue(request.header("cookie"), kSessionCookie));
  HttpAnswer out;
  out.status = 303;
  out.set_header("Set-Cookie",
                 std::string(kSessionCookie) + "=" + gate_.cookie_flags() + "; Max-Age=0");
  out.set_header("Location", "/sign-in");
  return out;
}

}  // namespace quellmark::web

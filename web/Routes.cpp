#include "web/Routes.h"

#include <httplib.h>

#include <chrono>
#include <memory>

#include "record/Station.h"
#include "web/Export.h"
#include "web/Page.h"
#include "web/SharedAnswer.h"

namespace quellmark::web {
namespace {

void Plain(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain; charset=utf-8");
}

using Handler = std::function<void(const httplib::Request&, httplib::Response&,
                                   const std::shared_ptr<void>& hold)>;

// One address holds a bounded share of the workers.
httplib::Server::Handler Bounded(AccessGate& gate, Handler handler) {
  return [&gate, handler](const httplib::Request& request, httplib::Response& response) {
    const std::shared_ptr<void> hold = gate.Enter(gate.ClientAddress(request));
    if (!hold) {
      Plain(response, 429, "too many requests at once from this address");
      return;
    }
    handler(request, response, hold);
  };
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

void AddRoutes(httplib::Server& server, AccessGate& gate, const Source& source,
               SharedAnswers& shared, std::ostream& log) {
  // A request that names another host is not answered; a form posted from another site's page
  // neither.
  server.set_pre_routing_handler(
      [&gate](const httplib::Request& request, httplib::Response& response) {
        if (const auto refusal = gate.Refused(request)) {
          Plain(response, refusal->status, refusal->text);
          return httplib::Server::HandlerResponse::Handled;
        }
        // The library bounds a body by its Content-Length alone: one sent in chunks would be
        // read whole, however long. Nothing here takes more than a password, and a browser's form
        // says its length: a body without one is refused before it is read.
        if (request.has_header("Transfer-Encoding")) {
          Plain(response, 411, "a body is taken with its Content-Length only");
          return httplib::Server::HandlerResponse::Handled;
        }
        if (const auto refusal = QueryRefusal(request.path, request.target); !refusal.empty()) {
          Plain(response, 400, refusal);
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      });
  // Every answer: its page runs its own scripts alone, no address of the page goes to another
  // site, and over TLS the browser keeps to it.
  server.set_post_routing_handler(
      [&gate](const httplib::Request&, httplib::Response& response) {
        // A page's own policy was set with its body (here the body may be compressed already).
        if (!response.has_header("Content-Security-Policy")) {
          response.set_header("Content-Security-Policy", ContentSecurityPolicy(nullptr));
        }
        response.set_header("Referrer-Policy", "same-origin");
        if (gate.tls()) response.set_header("Strict-Transport-Security", "max-age=31536000");
      });
  SignIn& sign_in = gate.sign_in();
  const auto answer = [&](const httplib::Request& request, httplib::Response& response,
                          const std::shared_ptr<void>& hold) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    if (sign_in.required() && request.path == "/sign-in") {
      PutPage(response, SignInPage(""));
      return;
    }
    switch (gate.Check(request)) {
      case AccessGate::Access::kIn:
        break;
      case AccessGate::Access::kTooMany:
        Plain(response, 429, "too many failed attempts: try again in a minute");
        return;
      case AccessGate::Access::kWrongToken:
        Logged(log) << "a wrong token from " << gate.ClientAddress(request) << std::endl;
        [[fallthrough]];
      case AccessGate::Access::kOut:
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
    } else if (SharedAnswer* common = shared.For(request.path); common && request.params.empty()) {
      r = common->Get(now);
    } else {
      // Signed in, the page offers to sign out.
      r = Answer(request.path, request.params, source, now, sign_in.required());
    }
    PutAnswer(response, r, hold, log);
  };
  server.Get(".*", Bounded(gate, answer));
  if (sign_in.required()) {
    server.Post("/sign-in", Bounded(gate, [&](const httplib::Request& request,
                                              httplib::Response& response,
                                              const std::shared_ptr<void>&) {
                  response.set_header("Cache-Control", "no-store");
                  const std::string client = gate.ClientAddress(request);
                  std::string session;
                  std::string browser =
                      CookieValue(request.get_header_value("Cookie"), kBrowserCookie);
                  const auto attempt = sign_in.TryPassword(request.get_param_value("password"),
                                                           client, session,
                                                           SignIn::Clock::now(), &browser);
                  if (attempt == SignIn::Attempt::kSignedIn) {
                    Logged(log) << "signed in from " << client << std::endl;
                    response.status = 303;
                    const auto age = [](auto life) {
                      return "; Max-Age=" +
                             std::to_string(std::chrono::seconds(life).count());
                    };
                    response.set_header("Set-Cookie", std::string(kSessionCookie) + "=" +
                                                          session + gate.cookie_flags() +
                                                          age(SignIn::kSessionLife));
                    response.set_header("Set-Cookie", std::string(kBrowserCookie) + "=" +
                                                          browser + gate.cookie_flags() +
                                                          age(SignIn::kBrowserLife));
                    response.set_header("Location", "/");
                    return;
                  }
                  const bool too_many = attempt == SignIn::Attempt::kTooMany;
                  Logged(log) << (too_many ? "sign-in refused, too many failed attempts, from "
                                           : "a wrong password from ")
                              << client << std::endl;
                  response.status = too_many ? 429 : 401;
                  PutPage(response,
                          SignInPage(too_many ? "Too many failed attempts: try again in a minute."
                                              : "Wrong password."));
                }));
    server.Post("/sign-out", Bounded(gate, [&](const httplib::Request& request,
                                               httplib::Response& response,
                                               const std::shared_ptr<void>&) {
                  sign_in.SignOut(CookieValue(request.get_header_value("Cookie"), kSessionCookie));
                  response.status = 303;
                  response.set_header("Set-Cookie", std::string(kSessionCookie) + "=" +
                                                        gate.cookie_flags() + "; Max-Age=0");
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
}

}  // namespace quellmark::web

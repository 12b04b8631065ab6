// The server's routes: the page and its API (web/LineView's answers, those every viewer asks for
// on a timer shared among them), signing in and out, and a refusal for every way of writing. One
// function of a request, whatever reads it from the network.
#pragma once

#include <optional>
#include <ostream>

#include "web/Access.h"
#include "web/Http.h"
#include "web/LineView.h"

namespace quellmark::web {

class SharedAnswers;

// The longest request body taken: nothing here takes more than a password.
inline constexpr std::size_t kMaxBodyBytes = 1024;

class Router {
 public:
  // Answers from `source` behind `gate`; what happens goes to `log`. It holds on to all of them
  // (and to `shared`) while it answers.
  Router(AccessGate& gate, const Source& source, SharedAnswers& shared, std::ostream& log)
      : gate_(gate), source_(source), shared_(shared), log_(log) {}

  // The answer to a request that is refused before its body is read (its head says enough: a
  // host not ours, a body too long or of no stated length); nothing when it may go on.
  std::optional<HttpAnswer> RefusedBeforeBody(const HttpRequest& request);
  // The answer to `request`, whole (its body read) and let go on by RefusedBeforeBody: the
  // headers every answer has, included.
  HttpAnswer Handle(const HttpRequest& request);

 private:
  HttpAnswer Route(const HttpRequest& request);
  HttpAnswer Get(const HttpRequest& request);
  HttpAnswer SignInPost(const HttpRequest& request);
  HttpAnswer SignOutPost(const HttpRequest& request);
  // The headers every answer carries.
  void Finish(HttpAnswer& answer) const;

  AccessGate& gate_;
  const Source& source_;
  SharedAnswers& shared_;
  std::ostream& log_;
};

// The page `html` as an answer, with its Content-Security-Policy (its own scripts and style sheets
// by their hashes).
HttpAnswer PageAnswer(const std::string& html);

}  // namespace quellmark::web

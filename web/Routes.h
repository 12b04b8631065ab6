// The server's routes: the page and its API (web/LineView's answers, those every viewer asks for
// on a timer shared among them), signing in and out, and a refusal for every way of writing.
#pragma once

#include <ostream>

#include "web/Access.h"
#include "web/LineView.h"

namespace httplib {
class Server;
}

namespace quellmark::web {

class SharedAnswers;

// Adds the routes to `server`, answering from `source` behind `gate`; what happens goes to `log`.
// The routes hold on to all of them (and to `shared`) while the server runs.
void AddRoutes(httplib::Server& server, AccessGate& gate, const Source& source,
               SharedAnswers& shared, std::ostream& log);

}  // namespace quellmark::web

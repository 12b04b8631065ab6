// What a front end asks before it starts jobs on a work order: checked once, before anything is
// read or written for a board, by the rules the gate applies to every job (jobs/Orders), so that
// a command can say at once what is wrong with what it was asked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "jobs/production/Folder.h"

namespace quellmark {

struct OrderRequestProblem {
  std::string text;    // empty: the jobs may start
  bool usage = false;  // what was asked is wrong (rather than the order: closed, complete, unknown)
};

// The jobs work on order `name` (none when empty), with the form's `changes` (key, value) and
// the operator as typed or scanned: a name given is trimmed into `operator_name` whether or not an
// order is worked on, and on an order one is needed; the order must be open and want boards, and
// no change may set a value it sets. `order` receives the order as it stands.
OrderRequestProblem CheckOrderRequest(Folder& folder, const std::string& name,
                                      const std::vector<std::pair<std::string, std::string>>& changes,
                                      std::string& operator_name, OrderRow& order);

}  // namespace quellmark

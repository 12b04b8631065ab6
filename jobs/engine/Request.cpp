#include "jobs/engine/Request.h"

#include "jobs/production/OrderBook.h"
#include "record/Text.h"

namespace quellmark {

OrderRequestProblem CheckOrderRequest(Folder& folder, const std::string& name,
                                      const std::vector<std::pair<std::string, std::string>>& changes,
                                      std::string& operator_name, OrderRow& order) {
  order = {};
  // The operator as the rows carry them: a name given is checked whether or not an order is
  // worked on; on an order one is needed.
  if (!operator_name.empty() || !name.empty()) {
    std::string trimmed;
    if (const auto problem = OperatorNameProblem(operator_name, trimmed); !problem.empty()) {
      return {"--operator: " + problem +
                  (name.empty() ? ""
                                : " (the boards of " + name + " are traced to who programmed them)"),
              true};
    }
    operator_name = trimmed;
  }
  if (name.empty()) return {};
  const std::string problem = folder.orders() ? OrderToWorkOn(*folder.orders(), name, order)
                                              : "orders cannot be read here";
  if (!problem.empty()) return {OneLine(problem)};
  // The order's values are what its boards receive: a change of one of them would be ignored.
  OrderValues values;
  if (const auto bad = ParseOrderValues(order.settings, values); !bad.empty()) {
    return {name + ": " + bad};
  }
  for (const auto& [key, value] : changes) {
    if (values.count(key) != 0) {
      return {"--set " + key + ": the order " + name + " sets it (" +
                  std::to_string(values.at(key)) + ")",
              true};
    }
  }
  return {};
}

}  // namespace quellmark

// Work orders in quellmark-cli: `order new`, `order list`, `order close` and `order reopen`, and
// the order a run or a bench works on.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/Commands.h"
#include "jobs/OrderReport.h"
#include "record/Sha256.h"
#include "record/Station.h"

namespace quellmark {
namespace {

// The folder's orders: the line's when its settings name one, else the record's. Nothing, after
// saying why, when they cannot be had.
struct FolderOrderBook {
  ProductionRecord record;
  std::unique_ptr<LineDatabase> line;
  std::unique_ptr<OrderBook> orders;
};

bool OpenOrderBook(FolderOrderBook& book) {
  const LineSettings line = ReadLineSettings(kSettingsFileName);
  if (!line.error.empty()) {
    std::cerr << "quellmark-cli: " << line.error << "\n";
    return false;
  }
  if (line.configured()) book.line = std::make_unique<LineDatabase>(line.connection);
  const DeviceSettings settings;
  book.orders = OrderBookFor(book.record, book.line.get(), StationOf(settings));
  return true;
}

int Failed(const std::string& error) {
  std::cerr << "quellmark-cli: " << OneLine(error) << "\n";
  return kExitFailure;
}

}  // namespace

int OrderNew(const OrderArgs& args) {
  if (auto problem = OrderNameProblem(args.name); !problem.empty()) {
    std::cerr << "quellmark-cli: " << problem << "\n";
    return kExitUsage;
  }
  std::vector<std::pair<std::string, std::string>> typed;
  for (const auto& set : args.sets) {
    const auto eq = set.find('=');
    if (eq == std::string::npos) {
      std::cerr << "quellmark-cli: --set takes KEY=VALUE (got \"" << set << "\")\n";
      return kExitUsage;
    }
    typed.emplace_back(set.substr(0, eq), set.substr(eq + 1));
  }
  OrderValues values;
  if (auto problem = OrderValuesProblem(typed, values); !problem.empty()) {
    std::cerr << "quellmark-cli: " << problem << "\n";
    return kExitUsage;
  }
  // The image as the benches will read it: its bytes make the order's SHA-256.
  std::error_code ec;
  const std::filesystem::path image(args.image);
  if (!std::filesystem::is_regular_file(image, ec)) {
    std::cerr << "quellmark-cli: " << args.image << ": no such image file here\n";
    return kExitFailure;
  }
  std::ifstream in(image, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return Failed(args.image + ": cannot be read");
  OrderRow order;
  order.name = args.name;
  order.quantity = args.quantity;
  order.image_name = image.filename().generic_string();
  order.image_sha256 = Sha256::Hex(bytes.data(), bytes.size());
  order.settings = OrderValuesText(values);

  FolderOrderBook book;
  if (!OpenOrderBook(book)) return kExitFailure;
  bool existed = false;
  if (auto error = book.orders->Add(order, existed); !error.empty()) return Failed(error);
  if (existed) {
    std::cerr << "quellmark-cli: there is an order " << order.name << " already\n";
    return kExitFailure;
  }
  std::cout << "order " << order.name << ": " << order.quantity << " boards of " << order.image_name
            << " (SHA-256 " << order.image_sha256 << ")"
            << (order.settings.empty() ? "" : ", " + order.settings) << "\n";
  return 0;
}

int OrderList() {
  FolderOrderBook book;
  if (!OpenOrderBook(book)) return kExitFailure;
  std::vector<OrderRow> orders;
  if (auto error = book.orders->Read(orders); !error.empty()) return Failed(error);
  if (orders.empty()) {
    std::cout << "no orders\n";
    return 0;
  }
  std::cout << Pad("order", 16) << Pad("state", 8) << Pad("green", 14) << Pad("running", 9)
            << Pad("given back", 12) << Pad("image", 16) << "values\n";
  for (const auto& o : orders) {
    std::cout << Pad(o.name, 16) << Pad(o.state, 8)
              << Pad(std::to_string(o.green) + " of " + std::to_string(o.quantity), 14)
              << Pad(std::to_string(o.taken), 9) << Pad(std::to_string(o.given_back), 12)
              << Pad(o.image_name, 16) << o.settings << "\n";
  }
  return 0;
}

int OrderSetState(const std::string& name, bool open) {
  FolderOrderBook book;
  if (!OpenOrderBook(book)) return kExitFailure;
  bool found = false;
  if (auto error = book.orders->SetState(name, open ? kOrderOpen : kOrderClosed, found);
      !error.empty()) {
    return Failed(error);
  }
  if (!found) {
    std::cerr << "quellmark-cli: no order " << name << "\n";
    return kExitFailure;
  }
  std::cout << "order " << name << (open ? " is open again\n" : " is closed\n");
  return 0;
}

int OrderReportCommand(const std::string& name, const std::string& html_file) {
  FolderOrderBook book;
  if (!OpenOrderBook(book)) return kExitFailure;
  OrderRow order;
  if (auto error = ReadOrder(*book.orders, name, order); !error.empty()) return Failed(error);
  const OrderRowScan scan = [&book](const RecordFilter& filter, std::vector<std::string>& columns,
                                    const RowSink& row) {
    return book.line ? book.line->Scan(filter, columns, row)
                     : book.record.Scan(filter, columns, row);
  };
  OrderReport report;
  if (auto error = BuildOrderReport(order, scan, std::chrono::system_clock::now(), report);
      !error.empty()) {
    return Failed(error);
  }
  if (!html_file.empty()) {
    std::ofstream out(std::filesystem::path(html_file), std::ios::binary | std::ios::trunc);
    out << OrderReportHtml(report);
    out.close();
    if (!out) return Failed(html_file + ": cannot be written");
  }
  std::cout << OrderCountText(order) << "\n"
            << "image " << order.image_name << " (SHA-256 " << order.image_sha256 << ")\n"
            << "values " << (order.settings.empty() ? "-" : order.settings) << "\n"
            << "red " << report.red << ", refused " << report.refused << ", first-pass yield "
            << (report.yield ? YieldText(*report.yield) : std::string("-")) << "\n"
            << "identifiers " << (report.identifiers.empty() ? "-" : RangesText(report.identifiers))
            << "\n";
  return 0;
}

int UseOrder(IdentifierSetup& setup, const ProductionRecord& record, const std::string& name,
             const std::vector<std::pair<std::string, std::string>>& changes,
             std::string& operator_name, std::optional<OrderRow>& order) {
  order.reset();
  // The operator as the rows carry them: a name given is checked whether or not an order is
  // worked on; on an order one is needed.
  if (!operator_name.empty() || !name.empty()) {
    std::string trimmed;
    if (const auto problem = OperatorNameProblem(operator_name, trimmed); !problem.empty()) {
      std::cerr << "quellmark-cli: --operator: " << problem
                << (name.empty()
                        ? ""
                        : " (the boards of " + name + " are traced to who programmed them)")
                << "\n";
      return kExitUsage;
    }
    operator_name = trimmed;
  }
  if (name.empty()) return 0;
  OrderRow row;
  const std::string problem =
      setup.orders ? OrderToWorkOn(*setup.orders, record, name, row) : "orders cannot be read here";
  if (!problem.empty()) {
    std::cerr << "quellmark-cli: " << OneLine(problem) << "\n";
    return kExitFailure;
  }
  // The order's values are what its boards receive: a --set of one of them would be ignored.
  const OrderValues values = ParseOrderValues(row.settings);
  for (const auto& [key, value] : changes) {
    if (values.count(key) != 0) {
      std::cerr << "quellmark-cli: --set " << key << ": the order " << name << " sets it ("
                << values.at(key) << ")\n";
      return kExitUsage;
    }
  }
  std::cerr << "quellmark-cli: " << OrderCountText(row) << "\n";
  order = row;
  return 0;
}

}  // namespace quellmark

// quellmark-cli order: `order new`, `order list`, `order close`, `order reopen` and
// `order report`, on the folder's orders (the line's on a line).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "cli/Commands.h"
#include "jobs/production/OrderBook.h"
#include "record/Sha256.h"
#include "record/StationName.h"
#include "record/reports/OrderReport.h"
#include "settings/TextCodec.h"

namespace quellmark {
namespace {

// `order new NAME --quantity N --image FILE --set KEY=VALUE ... [--identifiers yes|no]`.
struct OrderArgs {
  std::string name;
  // Zero is never stored as an order's quantity through `order new`: the option is required and
  // the parser admits 1 to 1000000 only, so OrderNew does not test it again.
  std::int64_t quantity = 0;
  std::string image;
  std::vector<std::string> sets;
  std::string identifiers;  // empty: yes on a line, else as the folder programs them
};

// The folder's orders: the line's when its settings name one, else the record's. Nothing, after
// saying why, when they cannot be had.
OrderBook* OrdersOf(Folder& folder) {
  // The callers only test the pointer and return kExitFailure without a message of their own, so
  // the reason has to be printed here.
  if (!folder.line_settings().error.empty()) {
    std::cerr << "quellmark-cli: " << folder.line_settings().error << "\n";
    return nullptr;
  }
  return folder.orders();
}

// Prints the error and yields the exit code, so a caller can write `return Failed(error)`. Wrong
// arguments return kExitUsage instead.
int Failed(const std::string& error) {
  std::cerr << "quellmark-cli: " << OneLine(error) << "\n";
  return kExitFailure;
}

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
  const std::filesystem::path image = PathFromUtf8(args.image);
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

  Folder folder(FolderUse::kLook);
  OrderBook* orders = OrdersOf(folder);
  if (!orders) return kExitFailure;
  // On a line its boards get a DeviceId unless said otherwise; in a folder of its own, as the
  // folder programs them.
  order.device_ids = args.identifiers.empty()
                         ? folder.line() != nullptr || folder.settings().IdProgrammingEnabled()
                         : args.identifiers == "yes";
  bool existed = false;
  if (auto error = orders->Add(order, existed); !error.empty()) return Failed(error);
  if (existed) {
    std::cerr << "quellmark-cli: there is an order " << order.name << " already\n";
    return kExitFailure;
  }
  std::cout << "order " << order.name << ": " << order.quantity << " boards of " << order.image_name
            << " (SHA-256 " << order.image_sha256 << ")"
            << (order.settings.empty() ? "" : ", " + order.settings)
            << (order.without_device_ids() ? ", no DeviceId" : "") << "\n";
  return 0;
}

int OrderList() {
  Folder folder(FolderUse::kLook);
  OrderBook* book = OrdersOf(folder);
  if (!book) return kExitFailure;
  std::vector<OrderRow> orders;
  if (auto error = book->Read(orders); !error.empty()) return Failed(error);
  if (orders.empty()) {
    std::cout << "no orders\n";
    return 0;
  }
  // These widths must match those of the rows below (16, 8, 14, 9, 12, 16). The values come last
  // and unpadded, so their length cannot push another column aside.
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

// Serves both `order close` and `order reopen`, which differ only in the flag. An unknown name
// comes back as found == false, not as an error text.
int OrderSetState(const std::string& name, bool open) {
  Folder folder(FolderUse::kLook);
  OrderBook* book = OrdersOf(folder);
  if (!book) return kExitFailure;
  bool found = false;
  if (auto error = book->SetState(name, open ? kOrderOpen : kOrderClosed, found);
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
  Folder folder(FolderUse::kLook);
  OrderBook* book = OrdersOf(folder);
  if (!book) return kExitFailure;
  OrderRow order;
  if (auto error = ReadOrder(*book, name, order); !error.empty()) return Failed(error);
  Store& store = folder.store();
  const OrderRowScan scan = [&store](const RecordFilter& filter, std::vector<std::string>& columns,
                                     const RowSink& row) { return store.Scan(filter, columns, row); };
  OrderReport report;
  if (auto error = BuildOrderReport(order, scan, std::chrono::system_clock::now(), report);
      !error.empty()) {
    return Failed(error);
  }
  if (!html_file.empty()) {
    std::ofstream out(PathFromUtf8(html_file), std::ios::binary | std::ios::trunc);
    out << OrderReportHtml(report);
    out.close();
    if (!out) return Failed(html_file + ": cannot be written");
  }
  std::cout << OrderCountText(order) << "\n"
            << "image " << order.image_name << " (SHA-256 " << order.image_sha256 << ")\n"
            << "values " << (order.settings.empty() ? "-" : order.settings) << "\n"
            << "red " << report.red << ", refused " << report.refused
            << ", first-pass yield "
            << (report.first_pass_yield
                    ? YieldText(*report.first_pass_yield) + " (" +
                          std::to_string(report.first_pass) + " of " +
                          std::to_string(report.boards_tried) + " boards)"
                    : std::string("-"))
            << ", green of jobs " << (report.yield ? YieldText(*report.yield) : std::string("-"))
            << "\n"
            << "identifiers " << (report.identifiers.empty() ? "-" : RangesText(report.identifiers))
            << "\n";
  if (report.without_id > 0) std::cout << "green without a DeviceId " << report.without_id << "\n";
  return 0;
}

}  // namespace

// Only declares the options and queues the handlers. The parser fills the option variables after
// this function has returned, so they live in shared pointers that the handlers hold by value.
void AddOrderCommands(CLI::App& app, CommandList& commands) {
  auto* order = app.add_subcommand("order", "Work orders: what the line makes, and how far");
  // `order` alone is refused by the parser; one of its subcommands must follow.
  order->require_subcommand(1);
  auto args = std::make_shared<OrderArgs>();
  auto* made = order->add_subcommand(
      "new", "Make an order: how many green boards, the image they get and their values");
  made->add_option("name", args->name, "The order's name (WO-4711)")->required();
  made->add_option("--quantity", args->quantity, "How many green boards it wants")
      ->required()
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1000000}));
  made->add_option("--image", args->image, "The firmware image its boards get")->required();
  made->add_option("--set", args->sets,
                   "A configuration value its boards get, e.g. --set tank_height=1200");
  // Left out, this stays empty, which OrderNew tells apart from both "yes" and "no" to choose the
  // default by the folder.
  made->add_option("--identifiers", args->identifiers,
                   "Whether its boards get a DeviceId (default: yes on a line, else as this "
                   "folder programs them)")
      ->check(CLI::IsMember({"yes", "no"}));
  commands.emplace_back(made, [args] { return OrderNew(*args); });
  commands.emplace_back(order->add_subcommand("list", "Every order and how far it is"),
                        [] { return OrderList(); });
  // One string serves close, reopen and report. They cannot clash, because a run takes exactly one
  // subcommand of `order`.
  auto name = std::make_shared<std::string>();
  auto html = std::make_shared<std::string>();
  auto* close = order->add_subcommand("close", "No more boards for the order");
  auto* reopen = order->add_subcommand("reopen", "Let a closed order take boards again");
  auto* report = order->add_subcommand(
      "report", "What the order came to: its boards, yield, identifiers, operators, red boards");
  report->add_option("--html", *html, "Write the printable report to this file");
  for (auto* sub : {close, reopen, report}) {
    sub->add_option("name", *name, "The order's name")->required();
  }
  commands.emplace_back(close, [name] { return OrderSetState(*name, false); });
  commands.emplace_back(reopen, [name] { return OrderSetState(*name, true); });
  commands.emplace_back(report, [name, html] { return OrderReportCommand(*name, *html); });
}

}  // namespace quellmark

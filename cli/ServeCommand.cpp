// quellmark-cli serve: the line's web page, from the folder's store: the line's database or,
// without a line, this folder's record.
#include <atomic>
#include <iostream>
#include <memory>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "web/SignIn.h"
#if defined(QUELLMARK_HAVE_WEB_SERVER)
#include "web/Server.h"
#endif

namespace quellmark {

namespace {

// Exports of the line read at once, each on a connection of its own.
constexpr int kExportsAtOnce = 8;

struct ServeArgs {
  std::string listen = "127.0.0.1:8080";  // HOST:PORT
  std::vector<std::string> host_names;
  bool trusted_network = false;
  std::vector<std::string> proxies;  // --trusted-proxy
  std::string certificate;
  std::string key;
};

int Serve(const ServeArgs& args) {
  const std::string& listen = args.listen;
  const auto colon = listen.rfind(':');
  int port = -1;
  if (colon != std::string::npos && colon > 0 && colon + 1 < listen.size() &&
      listen.size() - colon - 1 <= 5 &&
      listen.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    port = std::stoi(listen.substr(colon + 1));
  }
  if (port < 0 || port > 65535) {
    std::cerr << "quellmark-cli: --listen takes an address and a port, e.g. 127.0.0.1:8080\n";
    return kExitUsage;
  }
  const std::string host = listen.substr(0, colon);
#if defined(QUELLMARK_HAVE_WEB_SERVER)
  Folder folder(FolderUse::kLook);
  const LineSettings& settings = folder.line_settings();
  if (!settings.error.empty()) {
    std::cerr << "quellmark-cli: " << settings.error << "\n";
    return kExitFailure;
  }
  web::ServeOptions options;
  options.host = host;
  options.port = port;
  options.names = args.host_names;
  options.trusted_network = args.trusted_network;
  options.trusted_proxies = args.proxies;
  options.certificate = args.certificate;
  options.key = args.key;
  std::string viewers_error;
  options.viewers = web::ReadViewers(web::kViewersFileName, viewers_error);
  if (!viewers_error.empty()) {
    std::cerr << "quellmark-cli: " << viewers_error << "\n";
    return kExitFailure;
  }
  if (auto refused = web::RefusedListen(options); !refused.empty()) {
    std::cerr << "quellmark-cli: " << refused << "\n";
    return kExitUsage;
  }
  // A reader: the line's tables are neither made nor changed for a look.
  const auto said = [](const std::string& error) {
    if (!error.empty()) std::cerr << "quellmark-cli: " << error << "\n";
    return error;
  };
  Store& store = folder.store();
  web::Source source;
  source.scan = [&](const RecordFilter& filter, std::vector<std::string>& columns,
                    const RowSink& row) { return said(store.Scan(filter, columns, row)); };
  source.stations = [&](StationStates& states) { return said(store.ReadStations(states)); };
  source.orders = [&](std::vector<OrderRow>& orders) { return said(store.ReadOrders(orders)); };
  source.gaps = [&](const RecordFilter& filter, std::vector<LineGap>& gaps) {
    return said(store.ReadGaps(filter, gaps));
  };
  source.holders = [&](std::int64_t id, std::vector<std::string>& stations) {
    return said(store.HoldersOf(id, stations));
  };
  // Each export reads through a connection of its own, opened for it and closed at its end (a
  // scan holds its connection while its rows go out): one read slowly holds up only itself. The
  // line's server keeps its connections for the benches: a few exports at once, the next one
  // answered at once that the record cannot be read just now.
  std::atomic<int> exporting{0};
  if (folder.line()) {
    source.export_scan = [&](const RecordFilter& filter, std::vector<std::string>& columns,
                             const RowSink& row) {
      struct Place {
        std::atomic<int>& count;
        ~Place() { --count; }
      } place{exporting};
      if (++place.count > kExportsAtOnce) {
        return said("the line's exports: " + std::to_string(kExportsAtOnce) +
                    " are being read already");
      }
      LineDatabase own(settings.connection);
      return said(own.Scan(filter, columns, row));
    };
  }
  if (!folder.line()) source.name = "this folder's record";
  std::cout << (folder.line() ? "the line's database (" + ConnectionKeys(settings.connection) + ")"
                              : std::string("this folder's record"))
            << "\n";
  InterruptWatch interrupts;
  const std::string error = web::Serve(
      options, source, [&interrupts] { return interrupts.Wait(0); }, std::cout);
  if (!error.empty()) {
    std::cerr << "quellmark-cli: " << error << "\n";
    return kExitFailure;
  }
  return 0;
#else
  std::cerr << "quellmark-cli: serve is not part of this build (no HTTP library)\n";
  return kExitFailure;
#endif
}

}  // namespace

void AddServeCommand(CLI::App& app, CommandList& commands) {
  auto args = std::make_shared<ServeArgs>();
  auto* serve = app.add_subcommand(
      "serve", "Serve the line's web page and its API, read-only (the line's database, or this "
               "folder's record without a line)");
  serve
      ->add_option("--listen", args->listen,
                   "Address and port (an address other than loopback needs the viewers' password "
                   "or --trusted-network; port 0: a free one, said at the start)")
      ->capture_default_str();
  serve->add_option("--host-name", args->host_names,
                    "A name or address the page is reached by besides the loopback ones "
                    "(repeatable); requests naming another host are refused");
  serve->add_flag("--trusted-network", args->trusted_network,
                  "Serve on an address other than loopback without a sign-in: everyone on the "
                  "network may see the records");
  serve->add_option("--trusted-proxy", args->proxies,
                    "The address of a proxy the viewers come through (a TLS proxy on this PC, "
                    "127.0.0.1; repeatable): its requests count as from the client its "
                    "X-Forwarded-For names last");
  serve->add_option("--certificate", args->certificate,
                    "Serve over TLS with this certificate (PEM; with --key)");
  serve->add_option("--key", args->key, "The certificate's private key (PEM)");
  commands.emplace_back(serve, [args] { return Serve(*args); });
}

}  // namespace quellmark

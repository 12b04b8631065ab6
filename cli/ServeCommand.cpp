// quellmark-cli serve: the line's web page, from the line's database or, without a line, from
// this folder's record.
#include <iostream>
#include <memory>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "record/LineDatabase.h"
#include "record/ProductionRecord.h"
#include "settings/DeviceSettings.h"
#include "settings/LineSettings.h"
#if defined(QUELLMARK_HAVE_WEB_SERVER)
#include "web/Server.h"
#endif

namespace quellmark {

int Serve(const std::string& listen, const std::vector<std::string>& host_names,
          bool trusted_network) {
  const auto colon = listen.rfind(':');
  int port = -1;
  if (colon != std::string::npos && colon > 0 && colon + 1 < listen.size() &&
      listen.size() - colon - 1 <= 5 &&
      listen.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
    port = std::stoi(listen.substr(colon + 1));
  }
  if (port < 1 || port > 65535) {
    std::cerr << "quellmark-cli: --listen takes an address and a port, e.g. 127.0.0.1:8080\n";
    return kExitUsage;
  }
  const std::string host = listen.substr(0, colon);
#if defined(QUELLMARK_HAVE_WEB_SERVER)
  const LineSettings settings = ReadLineSettings(kSettingsFileName);
  if (!settings.error.empty()) {
    std::cerr << "quellmark-cli: " << settings.error << "\n";
    return kExitFailure;
  }
  web::ServeOptions options{host, port, host_names, trusted_network};
  if (auto refused = web::RefusedListen(options); !refused.empty()) {
    std::cerr << "quellmark-cli: " << refused << "\n";
    return kExitUsage;
  }
  std::unique_ptr<LineDatabase> line;
  // Exports read through a connection of their own: one read slowly holds up no other answer.
  std::unique_ptr<LineDatabase> export_line;
  if (settings.configured()) {
    line = std::make_unique<LineDatabase>(settings.connection);
    export_line = std::make_unique<LineDatabase>(settings.connection);
  }
  const ProductionRecord record;
  // A reader: the line's tables are neither made nor changed for a look.
  const auto said = [](const std::string& error) {
    if (!error.empty()) std::cerr << "quellmark-cli: " << error << "\n";
    return error;
  };
  web::Source source;
  source.scan = [&](const RecordFilter& filter, std::vector<std::string>& columns,
                    const RowSink& row) {
    return said(line ? line->Scan(filter, columns, row) : record.Scan(filter, columns, row));
  };
  source.stations = [&](StationStates& states) {
    return said(line ? line->ReadStations(states) : record.ReadStations(states));
  };
  if (export_line) {
    source.export_scan = [&](const RecordFilter& filter, std::vector<std::string>& columns,
                             const RowSink& row) {
      return said(export_line->Scan(filter, columns, row));
    };
  }
  if (!line) source.name = "this folder's record";
  std::cout << (line ? "the line's database (" + ConnectionKeys(settings.connection) + ")"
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
  (void)host_names;
  (void)trusted_network;
  std::cerr << "quellmark-cli: serve is not part of this build (no HTTP library)\n";
  return kExitFailure;
#endif
}

}  // namespace quellmark

// The commands that talk to a board or list the ports: ports, demo-upload, ping, versions.
#include <iostream>
#include <memory>

#include "cli/Commands.h"
#include "protocol/CommandFrame.h"
#include "protocol/DemoUpload.h"
#include "serial/DeviceLink.h"
#include "serial/StopRequest.h"

namespace quellmark {
namespace {

// Tells the operator why nothing happens, so callers only have to return their exit code.
bool OpenLink(DeviceLink& link, const std::string& port, std::uint32_t rate) {
  if (link.Open(port, rate)) return true;
  std::cerr << "quellmark-cli: cannot open " << DevicePathForPort(port) << " at " << rate
            << " baud (absent, in use, or no access: is the user in the dialout group?)\n";
  return false;
}

// An empty list is a normal answer, with exit code 0.
int ListPorts() {
  const auto items = RefreshPortList().items;
  if (items.empty()) std::cout << "no ports found\n";
  for (const auto& item : items) {
    // Where the system tells a port's socket, bench --port takes that too.
    const std::string place = PlaceOfPort(PortNameFromText(item));
    std::cout << item << (place.empty() ? "" : "  socket " + place) << "\n";
  }
  return 0;
}

// Takes the port by value because TakePortName rewrites it to the plain name. A bad name gives the
// usage exit code; a port that does not open or a board that does not answer gives the failure
// code.
int PingOrVersions(bool versions, std::string port, std::uint32_t rate) {
  if (!TakePortName(port)) return kExitUsage;
  DeviceLink link;
  if (!OpenLink(link, port, rate)) return kExitFailure;
  if (!versions) {
    const auto result = link.Ping();
    std::cout << (result == 0 ? "ping ok" : "ping failed") << " (" << result << ")\n";
    return result == 0 ? 0 : kExitFailure;
  }
  std::uint16_t hw = 0;
  std::uint16_t sw = 0;
  auto result = link.Query(kQueryHardwareVersion, hw);
  // Asked only once the hardware version arrived, so result keeps the first failure. With hw 3 and
  // sw 12 the line reads "version 3.12".
  if (result == 0) result = link.Query(kQuerySoftwareVersion, sw);
  if (result != 0) {
    std::cout << "no answer (" << result << ")\n";
    return kExitFailure;
  }
  std::cout << "version " << hw << "." << sw << "\n";
  return 0;
}

// The link is handed over unopened: StartDemoUpload gets the port name and its false is reported
// as a port that cannot be opened. Exit code 0 means that the upload call succeeded, not that a
// board confirmed the image.
int DemoUpload(std::string port) {
  if (!TakePortName(port)) return kExitUsage;
  DeviceLink link;
  StopRequest pauses;
  if (!StartDemoUpload(link, port, false, kDemoImageFileName, pauses)) {
    std::cerr << "quellmark-cli: cannot open " << DevicePathForPort(port) << " at " << kDemoRate
              << " baud\n";
    return kExitFailure;
  }
  std::cout << "demo upload sent\n";
  return 0;
}

}  // namespace

// Only declares the commands; nothing touches a port until the stored function of the parsed
// subcommand is called.
void AddBoardCommands(CLI::App& app, CommandList& commands) {
  commands.emplace_back(
      app.add_subcommand("ports", "List the serial ports present, as the port list shows them"),
      [] { return ListPorts(); });

  // The parser writes into this string after this function has returned. The run stored in
  // `commands` shares ownership and keeps it alive, so `commands` must exist until parsing is
  // over. The same holds for the options below.
  auto demo_port = std::make_shared<std::string>();
  auto* demo = app.add_subcommand(
      "demo-upload", "Stream ZK900.zkhw to a board at 9600 baud without acknowledgements");
  demo->add_option("--port", *demo_port, kPortHelp)->required();
  commands.emplace_back(demo, [demo_port] { return DemoUpload(*demo_port); });

  // Ping and versions take the same options, so one pass declares each. Every pass makes its own
  // Options, so a port or rate given to one command cannot show up in the other.
  for (const bool versions : {false, true}) {
    struct Options {
      std::string port;
      std::uint32_t rate = 9600;
    };
    auto options = std::make_shared<Options>();
    auto* sub = versions
                    ? app.add_subcommand("versions", "Read a board's hardware and software versions")
                    : app.add_subcommand("ping", "Ping a board in its running firmware");
    sub->add_option("--port", options->port, kPortHelp)->required();
    sub->add_option("--rate", options->rate, "Baud rate")->capture_default_str();
    commands.emplace_back(
        sub, [options, versions] { return PingOrVersions(versions, options->port, options->rate); });
  }
}

}  // namespace quellmark

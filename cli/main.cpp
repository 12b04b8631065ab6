// quellmark-cli: the headless front end.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "protocol/CommandFrame.h"
#include "serial/DeviceLink.h"

namespace {

// Opens the link or says why not.
bool OpenLink(quellmark::DeviceLink& link, const std::string& port, std::uint32_t rate) {
  if (link.Open(port, rate)) return true;
  std::cerr << "quellmark-cli: cannot open " << quellmark::DevicePathForPort(port) << " at " << rate
            << " baud (absent, in use, or no access: is the user in the dialout group?)\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Quellmark: firmware update and configuration of fuel-level sensor boards"};
  app.require_subcommand(1);

  std::string port;
  std::uint32_t rate = 9600;

  auto* ping = app.add_subcommand("ping", "Ping a board in its running firmware");
  auto* versions = app.add_subcommand("versions", "Read a board's hardware and software versions");
  for (auto* sub : {ping, versions}) {
    sub->add_option("--port", port, "Port name, e.g. ttyUSB0 or pts/3")->required();
    sub->add_option("--rate", rate, "Baud rate")->capture_default_str();
  }
  CLI11_PARSE(app, argc, argv);

  quellmark::DeviceLink link;
  if (!OpenLink(link, port, rate)) return 2;
  if (*ping) {
    const auto result = link.Ping();
    std::cout << (result == 0 ? "ping ok" : "ping failed") << " (" << result << ")\n";
    return result == 0 ? 0 : 1;
  }
  std::uint16_t hw = 0;
  std::uint16_t sw = 0;
  const auto hw_result = link.Query(quellmark::kQueryHardwareVersion, hw);
  const auto sw_result = hw_result == 0 ? link.Query(quellmark::kQuerySoftwareVersion, sw) : -1;
  if (hw_result != 0 || sw_result != 0) {
    std::cout << "no answer (" << (hw_result != 0 ? hw_result : sw_result) << ")\n";
    return 1;
  }
  std::cout << "version " << hw << "." << sw << "\n";
  return 0;
}

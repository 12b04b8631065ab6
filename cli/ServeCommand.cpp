// quellmark-cli serve: the line's web page, from the line's database or, without a line, from
// this folder's record.
#include <iostream>
#include <memory>

#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "record/line/LineDatabase.h"
#include "record/ProductionRecord.h"
#include "settings/DeviceSettings.h"
#include "settings/LineSettings.h"
#include "web/SignIn.h"
#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif
#if defined(QUELLMARK_HAVE_WEB_SERVER)
#include "web/Server.h"
#endif

namespace quellmark {

namespace {

// One line of standard input; from a terminal, asked for with `prompt` and not echoed.
bool ReadSecretLine(const char* prompt, std::string& line) {
#if defined(_WIN32)
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(input, &mode) != 0;
  if (console) {
    std::cerr << prompt << std::flush;
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (console) {
    SetConsoleMode(input, mode);
    std::cerr << "\n";
  }
#else
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::cerr << prompt << std::flush;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
#endif
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return read;
}

bool InteractiveInput() {
#if defined(_WIN32)
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

// Reads the viewers' file of this folder; says why when it cannot be used.
bool ReadViewersHere(web::Viewers& viewers) {
  std::string error;
  viewers = web::ReadViewers(web::kViewersFileName, error);
  if (!error.empty()) std::cerr << "quellmark-cli: " << error << "\n";
  return error.empty();
}

bool WriteViewersHere(const web::Viewers& viewers) {
  const std::string error = web::WriteViewers(web::kViewersFileName, viewers);
  if (!error.empty()) std::cerr << "quellmark-cli: " << error << "\n";
  return error.empty();
}

}  // namespace

int ServePassword(bool remove) {
  web::Viewers viewers;
  if (!ReadViewersHere(viewers)) return kExitFailure;
  if (remove) {
    viewers.password.reset();
  } else {
    std::string password, again;
    if (!ReadSecretLine("New password for the page's viewers: ", password)) {
      std::cerr << "quellmark-cli: no password given\n";
      return kExitUsage;
    }
    if (InteractiveInput() && (!ReadSecretLine("The same again: ", again) || again != password)) {
      std::cerr << "quellmark-cli: the two passwords differ; nothing was changed\n";
      return kExitUsage;
    }
    if (password.size() < web::kMinPasswordLength) {
      std::cerr << "quellmark-cli: a password has at least " << web::kMinPasswordLength
                << " characters; nothing was changed\n";
      return kExitUsage;
    }
    const auto hash = web::HashSecret(password, web::kPasswordIterations);
    if (hash.iterations == 0) {
      std::cerr << "quellmark-cli: the password's hash could not be made\n";
      return kExitFailure;
    }
    viewers.password = hash;
  }
  if (!WriteViewersHere(viewers)) return kExitFailure;
  std::cout << (remove ? "the viewers' password is removed" : "the viewers' password is set")
            << " in " << web::kViewersFileName << "; a running serve takes it at its next start\n";
  return 0;
}

int ServeToken(const std::string& name, bool remove) {
  if (!web::IsTokenName(name)) {
    std::cerr << "quellmark-cli: a token's name is 1 to 64 letters, digits, '-', '_' or '.'\n";
    return kExitUsage;
  }
  web::Viewers viewers;
  if (!ReadViewersHere(viewers)) return kExitFailure;
  std::string token;
  if (remove) {
    if (!viewers.tokens.erase(name)) {
      std::cerr << "quellmark-cli: there is no token named " << name << "\n";
      return kExitUsage;
    }
  } else {
    token = web::Hex(web::RandomBytes(32));
    // A token is as random as a key: one round of the hash keeps it from the file's readers.
    const auto hash = web::HashSecret(token, 1);
    if (token.empty() || hash.iterations == 0) {
      std::cerr << "quellmark-cli: no token could be made\n";
      return kExitFailure;
    }
    viewers.tokens[name] = hash;
  }
  if (!WriteViewersHere(viewers)) return kExitFailure;
  if (remove) {
    std::cout << "the token of " << name
              << " is removed; a running serve takes it at its next "
                 "start\n";
  } else {
    std::cerr << "the token of " << name
              << " (shown this once; it is kept as a hash only; a "
                 "running serve takes it at its next start):\n";
    std::cout << token << "\n";
  }
  return 0;
}

int Serve(const ServeArgs& args) {
  const std::string& listen = args.listen;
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
  web::ServeOptions options{
      host, port, args.host_names, args.trusted_network, {}, args.certificate, args.key};
  if (!ReadViewersHere(options.viewers)) return kExitFailure;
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
  source.orders = [&](std::vector<OrderRow>& orders) {
    return said(line ? line->ReadOrders(orders) : record.ReadOrders(orders));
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
  std::cerr << "quellmark-cli: serve is not part of this build (no HTTP library)\n";
  return kExitFailure;
#endif
}

}  // namespace quellmark

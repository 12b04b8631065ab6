// quellmark-cli serve-password and serve-token: who may see the page that serve shows, kept as
// hashes in the folder's viewers' file.
#include <iostream>
#include <memory>

#include "cli/Commands.h"
#include "web/SignIn.h"
#if defined(_WIN32)
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace quellmark {

namespace {

// One line of standard input; from a terminal, asked for with `prompt` and not echoed.
bool ReadSecretLine(const char* prompt, std::string& line) {
#if defined(_WIN32)
  // GetConsoleMode fails for a pipe or a file, so its result doubles as the test for a console:
  // piped input gets no prompt and no mode change.
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(input, &mode) != 0;
  if (console) {
    std::cerr << prompt << std::flush;
    // Clears the echo bit alone; line editing stays on, so getline still receives a finished line.
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  // The mode belongs to the console, which outlives the program, so it is put back even when the
  // read failed. The line break replaces the Enter that was not echoed.
  if (console) {
    SetConsoleMode(input, mode);
    std::cerr << "\n";
  }
#else
  termios saved{};
  // Without the saved attributes nothing could be restored later, so a failing tcgetattr counts as
  // no terminal and leaves the echo alone.
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::cerr << prompt << std::flush;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops what was typed before the prompt, so stray keys do not become part of
    // the secret.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << "\n";
  }
#endif
  // getline removes only the line feed. A line piped with CR LF, "secret\r", must hash the same as
  // "secret" typed by hand.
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

// Reads the whole file, changes the password and writes everything back, so the tokens survive. A
// file that cannot be used ends the command before anything is asked or written.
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
    // Only a person at a terminal is asked twice. Piped input needs just one line, and a second
    // read there would fail at the end of the input.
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
    // Zero iterations mark a hash that failed; storing it would replace a working password.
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
    // erase returns how many entries went: 0 means an unknown name, and the file is not rewritten.
    if (!viewers.tokens.erase(name)) {
      std::cerr << "quellmark-cli: there is no token named " << name << "\n";
      return kExitUsage;
    }
  } else {
    token = web::Hex(web::RandomBytes(32));
    // A token is as random as a key: one round of the hash keeps it from the file's readers.
    const auto hash = web::HashSecret(token, 1);
    // Both results are checked before the map is touched, so a failure leaves an earlier token of
    // this name in force.
    if (token.empty() || hash.iterations == 0) {
      std::cerr << "quellmark-cli: no token could be made\n";
      return kExitFailure;
    }
    // A name that exists already gets the new token in place of its old one.
    viewers.tokens[name] = hash;
  }
  // The file is written before the token is printed, so a token that is shown is also one that was
  // kept.
  if (!WriteViewersHere(viewers)) return kExitFailure;
  if (remove) {
    std::cout << "the token of " << name
              << " is removed; a running serve takes it at its next "
                 "start\n";
  } else {
    // The explanation goes to standard error and the token alone to standard output, so that a
    // script can capture just the token.
    std::cerr << "the token of " << name
              << " (shown this once; it is kept as a hash only; a "
                 "running serve takes it at its next start):\n";
    std::cout << token << "\n";
  }
  return 0;
}

}  // namespace

// CLI11 fills the bound fields during the parse, after this function has returned. The shared
// pointers captured in `commands` keep both Args alive until then, so `commands` must outlive the
// parse.
void AddViewersCommands(CLI::App& app, CommandList& commands) {
  struct Args {
    bool remove = false;
    std::string name;
  };
  auto password = std::make_shared<Args>();
  auto* set_password =
      app.add_subcommand("serve-password",
                         "Set the password that viewers of the page sign in with (asked for, or "
                         "one line on standard input); kept as a salted hash in quellmark-viewers");
  set_password->add_flag("--remove", password->remove, "Remove the password");
  commands.emplace_back(set_password, [password] { return ServePassword(password->remove); });
  auto token = std::make_shared<Args>();
  auto* make_token =
      app.add_subcommand("serve-token",
                         "Make a token for a factory system reading the page's API (sent as "
                         "'Authorization: Bearer TOKEN'); printed once, kept as a hash");
  make_token->add_option("name", token->name, "The system's name (letters, digits, - _ .)")
      ->required();
  make_token->add_flag("--remove", token->remove, "Remove the system's token");
  commands.emplace_back(make_token, [token] { return ServeToken(token->name, token->remove); });
}

}  // namespace quellmark

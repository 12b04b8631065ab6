// Who may see the line's page: the viewers' password and the factory systems' tokens, kept in a
// file beside the settings as salted hashes only (PBKDF2-HMAC-SHA256: OpenSSL's on Linux, the
// system's CNG on Windows, so the file moves between both), and the signed-in sessions of a
// running server with the bound on failed attempts. Nothing here touches the network.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quellmark::web {

// The file `quellmark-cli serve-password` and `serve-token` write, in the folder served from.
inline constexpr const char* kViewersFileName = "quellmark-viewers";

// A password's hash as the file keeps it: "pbkdf2-sha256$ITERATIONS$SALT$HASH" (hex).
struct PasswordHash {
  std::uint32_t iterations = 0;
  std::string salt;  // bytes
  std::string hash;  // bytes
};

// Iterations of a new password's hash: a guess costs a server a fraction of a second.
inline constexpr std::uint32_t kPasswordIterations = 600000;

// `count` random bytes from the system's generator; empty when it failed.
std::string RandomBytes(std::size_t count);
std::string Hex(const std::string& bytes);
// PBKDF2-HMAC-SHA256 of `secret`: 32 bytes; empty when it could not be computed.
std::string Pbkdf2(const std::string& secret, const std::string& salt, std::uint32_t iterations);
// A new salted hash of `secret` (a fresh salt); iterations 0 when it could not be made.
PasswordHash HashSecret(const std::string& secret, std::uint32_t iterations);
// True when `secret` is what `hash` was made of (compared in constant time).
bool Matches(const std::string& secret, const PasswordHash& hash);
std::string HashText(const PasswordHash& hash);
std::optional<PasswordHash> ParseHash(const std::string& text);

// The viewers' file: one password for the people who look, a token per factory system.
struct Viewers {
  std::optional<PasswordHash> password;
  std::map<std::string, PasswordHash> tokens;  // by the system's name
  bool signs_in() const { return password.has_value() || !tokens.empty(); }
};

// Reads `file`; a missing file is no viewers (nobody signs in). `error` says why a file that is
// there cannot be used: the server then refuses to start rather than serve without its sign-in.
Viewers ReadViewers(const std::filesystem::path& file, std::string& error);
// Writes `viewers` to `file` whole (readable by its owner alone where the system has modes).
std::string WriteViewers(const std::filesystem::path& file, const Viewers& viewers);
// A token's name: 1 to 64 letters, digits, '-', '_' or '.'.
bool IsTokenName(const std::string& name);
// The shortest password taken.
inline constexpr std::size_t kMinPasswordLength = 10;

// The sessions of a running server, and the bound on failed sign-ins. Safe from every thread.
class SignIn {
 public:
  using Clock = std::chrono::steady_clock;
  // A session lasts a shift and a half, then the viewer signs in again.
  static constexpr std::chrono::hours kSessionLife{12};
  // Sessions kept at once: the oldest goes first past this.
  static constexpr std::size_t kMaxSessions = 256;
  // Failed attempts taken in a minute from one address, and passwords from all addresses
  // together (a sign-in costs the server a hash; tokens are bound per address only).
  static constexpr int kFailuresPerAddress = 5;
  static constexpr int kFailuresInAll = 30;

  explicit SignIn(Viewers viewers) : viewers_(std::move(viewers)) {}

  bool required() const { return viewers_.signs_in(); }

  // A browser that has signed in is known for a season (its cookie lasts as long): the
  // browsers known at once, the oldest forgotten first past this.
  static constexpr std::chrono::hours kBrowserLife{24 * 90};
  static constexpr std::size_t kMaxBrowsers = 1024;

  enum class Attempt { kSignedIn, kWrong, kTooMany };
  // A sign-in with `password` from `address`; on kSignedIn `session` is the new session's id.
  // `browser`, when given, is the id of a browser that signed in here before (its cookie) or
  // empty: a known browser's attempts are bounded by its own failures alone, so that guesses
  // from its address (everyone behind one proxy) or from everywhere keep out no viewer who has
  // signed in before. On kSignedIn it is the browser's id from then on.
  Attempt TryPassword(const std::string& password, const std::string& address, std::string& session,
                      Clock::time_point now = Clock::now(), std::string* browser = nullptr);
  bool SessionValid(const std::string& session, Clock::time_point now = Clock::now());
  void SignOut(const std::string& session);
  // True when `token` is one of the factory systems' tokens. A right one is never refused; wrong
  // ones are bounded per address (kTooMany past the bound).
  Attempt TryToken(const std::string& token, const std::string& address,
                   Clock::time_point now = Clock::now());

 private:
  // True when `key` (an address, or a known browser) has had its failed attempts this minute,
  // or (with `in_all`) all addresses together have had theirs with a password.
  bool Throttled(const std::string& key, Clock::time_point now, bool in_all);
  // Every attempt counts as failed from its start (so that guesses sent at once are bounded as
  // well), and is taken back when it succeeds. False when the bound is reached: no attempt.
  bool Charge(const std::string& key, Clock::time_point now, bool in_all);
  void Refund(const std::string& key, Clock::time_point now, bool in_all);

  const Viewers viewers_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point> sessions_;  // id -> when it ends
  std::map<std::string, Clock::time_point> browsers_;  // id -> when it is forgotten
  std::map<std::string, std::vector<Clock::time_point>> failures_;
  std::vector<Clock::time_point> all_failures_;
};

}  // namespace quellmark::web

#include "web/SignIn.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "settings/AtomicFile.h"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
// clang-format on
#else
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#endif

namespace quellmark::web {
namespace {

constexpr const char* kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// Takes lower-case digits only, as Hex writes them: "7f" gives 7 * 16 + 15 = 127. Bad input and
// empty input both give an empty string, so callers must check the size.
std::string FromHex(const std::string& hex) {
  if (hex.size() % 2) return {};
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

// Differences are gathered over the full length, so the time taken does not tell where the first
// wrong byte is.
bool SameBytes(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

}  // namespace

std::string RandomBytes(std::size_t count) {
  std::string out(count, '\0');
#if defined(_WIN32)
  // The null algorithm handle is valid only together with the system-preferred flag.
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                      static_cast<ULONG>(count),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return {};
  }
#else
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return {};
  }
#endif
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a negative char would index before the table.
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Pbkdf2(const std::string& secret, const std::string& salt, std::uint32_t iterations) {
  std::string out(kHashBytes, '\0');
#if defined(_WIN32)
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // PBKDF2 here needs a provider opened for HMAC; without the flag the derivation fails.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    return {};
  }
  std::string key = secret, salt_copy = salt;  // the call takes them as writable
  const bool done = BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
      algorithm, reinterpret_cast<PUCHAR>(key.data()), static_cast<ULONG>(key.size()),
      reinterpret_cast<PUCHAR>(salt_copy.data()), static_cast<ULONG>(salt_copy.size()), iterations,
      reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(out.size()), 0));
  // Closed before the result is looked at, so the handle is released on failure too.
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!done) return {};
#else
  if (PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(out.size()),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return {};
  }
#endif
  return out;
}

// Either failure returns a default hash, whose zero iterations Matches and ParseHash both refuse.
PasswordHash HashSecret(const std::string& secret, std::uint32_t iterations) {
  PasswordHash made;
  made.salt = RandomBytes(kSaltBytes);
  if (made.salt.empty()) return {};
  made.hash = Pbkdf2(secret, made.salt, iterations);
  if (made.hash.empty()) return {};
  made.iterations = iterations;
  return made;
}

bool Matches(const std::string& secret, const PasswordHash& hash) {
  if (hash.iterations == 0 || hash.hash.size() != kHashBytes) return false;
  const std::string computed = Pbkdf2(secret, hash.salt, hash.iterations);
  return !computed.empty() && SameBytes(computed, hash.hash);
}

// Hex digits never contain '$', so ParseHash can split the four parts again without escaping.
std::string HashText(const PasswordHash& hash) {
  return std::string(kScheme) + "$" + std::to_string(hash.iterations) + "$" + Hex(hash.salt) + "$" +
         Hex(hash.hash);
}

std::optional<PasswordHash> ParseHash(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '$');) parts.push_back(part);
  // Nine digits at most, 999999999, fit in 32 bits, so the conversion below can neither throw nor
  // be cut short.
  if (parts.size() != 4 || parts[0] != kScheme || parts[1].empty() || parts[1].size() > 9 ||
      parts[1].find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  PasswordHash hash;
  hash.iterations = static_cast<std::uint32_t>(std::stoul(parts[1]));
  hash.salt = FromHex(parts[2]);
  hash.hash = FromHex(parts[3]);
  // Hex that FromHex refused arrives here as an empty string and fails these size checks.
  if (hash.iterations == 0 || hash.salt.size() < 8 || hash.hash.size() != kHashBytes) {
    return std::nullopt;
  }
  return hash;
}

// No whitespace is allowed, because ReadViewers splits a line into words and the name must stay
// one of them.
bool IsTokenName(const std::string& name) {
  return !name.empty() && name.size() <= 64 &&
         name.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.") ==
             std::string::npos;
}

Viewers ReadViewers(const std::filesystem::path& file, std::string& error) {
  Viewers viewers;
  std::error_code code;
  // Nothing there: nobody has set a password. Anything else that is not a file to read (a
  // folder, a link to nothing) is an error, never a page without sign-in.
  const auto status = std::filesystem::symlink_status(file, code);
  if (status.type() == std::filesystem::file_type::not_found) return viewers;
  if (!std::filesystem::is_regular_file(file, code)) {
    error = file.string() + " is not a file of viewers (a folder, or a link to nothing): remove it, "
                            "or set the password again with quellmark-cli serve-password";
    return viewers;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot read " + file.string();
    return viewers;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::stringstream words(line);
    std::string kind, name, hash_text, extra;
    words >> kind;
    if (kind == "token") words >> name;
    words >> hash_text >> extra;
    const auto hash = ParseHash(hash_text);
    const bool good =
        hash && extra.empty() && (kind == "password" || (kind == "token" && IsTokenName(name)));
    if (!good) {
      error = file.string() + " line " + std::to_string(number) +
              " is not a password's or a token's hash; set them again with quellmark-cli "
              "serve-password and serve-token";
      return {};
    }
    if (kind == "password") {
      viewers.password = *hash;
    } else {
      viewers.tokens[name] = *hash;
    }
  }
  return viewers;
}

namespace {

// Makes `file` readable and writable by its owner alone: mode 0600, or on Windows an access list
// of one entry, the user who runs this, with nothing inherited from the folder.
bool OwnerAlone(const std::filesystem::path& file) {
#if defined(_WIN32)
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool read = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!read) return false;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  PACL acl = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS) return false;
  std::wstring name = file.wstring();
  const DWORD set = SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, acl, nullptr);
  LocalFree(acl);
  return set == ERROR_SUCCESS;
#else
  return ::chmod(file.string().c_str(), 0600) == 0;
#endif
}

// Room in `ends` (ids and when they end) for one more: those ended go, and past `most` the one
// that ends first.
void MakeRoom(std::map<std::string, SignIn::Clock::time_point>& ends, std::size_t most,
              SignIn::Clock::time_point now) {
  for (auto it = ends.begin(); it != ends.end();) {
    it = it->second <= now ? ends.erase(it) : std::next(it);
  }
  if (ends.size() >= most) {
    ends.erase(std::min_element(ends.begin(), ends.end(), [](const auto& a, const auto& b) {
      return a.second < b.second;
    }));
  }
}

}  // namespace

std::string WriteViewers(const std::filesystem::path& file, const Viewers& viewers) {
  std::string text =
      "# Who may see the line's page (quellmark-cli serve): salted hashes only, written by\n"
      "# quellmark-cli serve-password and serve-token.\n";
  if (viewers.password) text += "password " + HashText(*viewers.password) + "\n";
  for (const auto& [name, hash] : viewers.tokens) {
    text += "token " + name + " " + HashText(hash) + "\n";
  }
  // The file is its owner's alone, a new one and one that others could read before: the hashes
  // are not for everyone who can read the folder.
  std::error_code code;
  if (!std::filesystem::exists(file, code)) std::ofstream(file).close();
  if (!OwnerAlone(file)) return "cannot make " + file.string() + " its owner's alone";
  std::string error;
  // The new contents take the file's mode (on Windows its access list, when the file is replaced
  // in place; it is set again below for a system that moves a new file in instead).
  if (!ReplaceFileContents(file, text, &error)) return error;
  if (!OwnerAlone(file)) return "cannot make " + file.string() + " its owner's alone";
  return {};
}

SignIn::Attempt SignIn::TryPassword(const std::string& password, const std::string& address,
                                    std::string& session, Clock::time_point now,
                                    std::string* browser) {
  bool known = false;
  if (browser && !browser->empty()) {
    std::lock_guard lock(mutex_);
    const auto it = browsers_.find(*browser);
    known = it != browsers_.end() && it->second > now;
  }
  // Addresses hold no space: a known browser's failures are counted apart from any address's.
  const std::string key = known ? "browser " + *browser : address;
  if (!Charge(key, now, !known)) return Attempt::kTooMany;
  // The hash is computed outside the lock: a slow guess holds up no other viewer.
  if (!viewers_.password || !Matches(password, *viewers_.password)) return Attempt::kWrong;
  const std::string id = Hex(RandomBytes(32));
  const std::string browser_id = known || !browser ? std::string() : Hex(RandomBytes(32));
  if (id.empty() || (browser && !known && browser_id.empty())) return Attempt::kWrong;
  std::lock_guard lock(mutex_);
  Refund(key, now, !known);
  MakeRoom(sessions_, kMaxSessions, now);
  sessions_[id] = now + kSessionLife;
  session = id;
  if (browser) {
    if (!known) {
      MakeRoom(browsers_, kMaxBrowsers, now);
      *browser = browser_id;
    }
    browsers_[*browser] = now + kBrowserLife;
  }
  return Attempt::kSignedIn;
}

bool SignIn::SessionValid(const std::string& session, Clock::time_point now) {
  if (session.empty()) return false;
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session);
  if (it == sessions_.end()) return false;
  if (it->second <= now) {
    sessions_.erase(it);
    return false;
  }
  return true;
}

void SignIn::SignOut(const std::string& session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session);
}

SignIn::Attempt SignIn::TryToken(const std::string& token, const std::string& address,
                                 Clock::time_point now) {
  // A token is checked at once (one round of the hash) and before any bound: a factory system
  // with the right one is never kept out, by its own address's failures or anybody's. Only wrong
  // ones count, per address (a token is too random to guess; the bound keeps the log and the
  // work a guesser causes small).
  for (const auto& [name, hash] : viewers_.tokens) {
    if (Matches(token, hash)) return Attempt::kSignedIn;
  }
  std::lock_guard lock(mutex_);
  if (Throttled(address, now, false)) return Attempt::kTooMany;
  failures_[address].push_back(now);
  return Attempt::kWrong;
}

bool SignIn::Throttled(const std::string& key, Clock::time_point now, bool in_all) {
  const auto minute_ago = now - std::chrono::minutes(1);
  const auto old = [&](Clock::time_point t) { return t <= minute_ago; };
  all_failures_.erase(std::remove_if(all_failures_.begin(), all_failures_.end(), old),
                      all_failures_.end());
  for (auto it = failures_.begin(); it != failures_.end();) {
    auto& times = it->second;
    times.erase(std::remove_if(times.begin(), times.end(), old), times.end());
    it = times.empty() ? failures_.erase(it) : std::next(it);
  }
  if (in_all && static_cast<int>(all_failures_.size()) >= kFailuresInAll) return true;
  const auto it = failures_.find(key);
  return it != failures_.end() && static_cast<int>(it->second.size()) >= kFailuresPerAddress;
}

bool SignIn::Charge(const std::string& key, Clock::time_point now, bool in_all) {
  std::lock_guard lock(mutex_);
  if (Throttled(key, now, in_all)) return false;
  if (in_all) all_failures_.push_back(now);
  // The keys remembered are bounded: at most kFailuresPerAddress a minute each, those with a
  // wrong password at most kFailuresInAll, and the known browsers kMaxBrowsers.
  failures_[key].push_back(now);
  return true;
}

void SignIn::Refund(const std::string& key, Clock::time_point now, bool in_all) {
  const auto drop = [now](std::vector<Clock::time_point>& times) {
    const auto it = std::find(times.rbegin(), times.rend(), now);
    if (it != times.rend()) times.erase(std::next(it).base());
  };
  if (in_all) drop(all_failures_);
  const auto it = failures_.find(key);
  if (it == failures_.end()) return;
  drop(it->second);
  if (it->second.empty()) failures_.erase(it);
}

}  // namespace quellmark::web

/*
 * Joins embedded page fragments into whole HTML documents and derives the policy header that lets
 * their inline scripts and styles run. The policy must be computed from exactly the HTML that is
 * sent, since one changed byte inside such an element changes its hash and the browser blocks it.
 */
#include "web/Page.h"

#include <cstdint>

#include "record/Sha256.h"
#include "record/reports/OrderReport.h"
#include "web/Pages.h"

namespace quellmark::web {

std::string LinePage(bool signed_in) {
  std::string page = kLinePageBefore;
  if (signed_in) page += kSignOutForm;
  return page + kLinePageAfter;
}

std::string SignInPage(const std::string& message) {
  return kSignInPageBefore + HtmlText(message) + kSignInPageAfter;
}

namespace {

std::string Base64(const std::uint8_t* data, std::size_t n) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t group = (std::uint32_t{data[i]} << 16) |
                                (i + 1 < n ? std::uint32_t{data[i + 1]} << 8 : 0) |
                                (i + 2 < n ? std::uint32_t{data[i + 2]} : 0);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    // Missing bytes count as zero and their digits become "=": the single byte 0x4D gives "TQ==",
    // a 32-byte digest 44 characters with one "=".
    out += i + 1 < n ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < n ? kDigits[group & 63] : '=';
  }
  return out;
}

// The hashes of the contents of every `tag` element of `html`, as a policy lists them.
std::string Hashes(const std::string& html, const std::string& tag) {
  std::string list;
  // Matches the bare tag only, so an element written with attributes gets no hash.
  const std::string open = "<" + tag + ">";
  const std::string close = "</" + tag + ">";
  for (auto at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
    at += open.size();
    const auto end = html.find(close, at);
    if (end == std::string::npos) break;
    Sha256 sha;
    sha.Update(reinterpret_cast<const std::uint8_t*>(html.data() + at), end - at);
    const auto digest = sha.Finish();
    list += " 'sha256-" + Base64(digest.data(), digest.size()) + "'";
    at = end;
  }
  // Each entry brings its leading space, as the caller appends the list straight to the
  // directive's name.
  return list.empty() ? " 'none'" : list;
}

}  // namespace

std::string ContentSecurityPolicy(const std::string* html) {
  if (!html) return "default-src 'none'; frame-ancestors 'none'; base-uri 'none'";
  // frame-ancestors, base-uri and form-action do not fall back to default-src, so they are spelled
  // out.
  return "default-src 'none'; script-src" + Hashes(*html, "script") + "; style-src" +
         Hashes(*html, "style") +
         "; connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";
}

}  // namespace quellmark::web

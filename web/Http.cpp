#include "web/Http.h"

#include <cctype>

namespace quellmark::web {

std::string PercentDecoded(const std::string& text, bool plus) {
  const auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
      out += static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
      i += 2;
    } else if (c == '+' && plus) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::multimap<std::string, std::string> QueryParams(const std::string& query) {
  std::multimap<std::string, std::string> params;
  for (std::size_t start = 0; start < query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const auto equals = pair.find('=');
      params.emplace(PercentDecoded(pair.substr(0, equals), true),
                     equals == std::string::npos ? std::string()
                                                 : PercentDecoded(pair.substr(equals + 1), true));
    }
    start = end + 1;
  }
  return params;
}

std::string HttpRequest::form_value(const std::string& name) const {
  const auto fields = QueryParams(body);
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

bool HttpAnswer::has_header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return true;
  }
  return false;
}

}  // namespace quellmark::web

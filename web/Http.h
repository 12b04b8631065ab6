// A request as the server's routes see it, and their answer: plain values, with no HTTP library
// in them (web/Server.cpp reads them from the connection and writes them back), so that every
// rule of who is answered and how is one function of a request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "web/LineView.h"

namespace quellmark::web {

struct HttpRequest {
  std::string method;
  std::string path;    // decoded
  std::string target;  // as sent: the path and the query, undecoded
  std::multimap<std::string, std::string> params;  // the query's, decoded
  std::map<std::string, std::string> headers;      // by lower-case name
  std::string remote_addr;
  std::string body;

  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
  std::string header(const std::string& lower_name) const {
    const auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  // The value of a form field of an urlencoded body; empty when absent.
  std::string form_value(const std::string& name) const;
};

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  // A long answer written piece by piece (the CSV export), instead of `body`.
  std::function<std::string(const Response::Write& write)> stream;
  // What the request holds while it is answered (its address's share), until its last byte.
  std::shared_ptr<void> hold;

  bool has_header(const std::string& name) const;
  void set_header(const std::string& name, const std::string& value) {
    headers.emplace_back(name, value);
  }
};

// Decodes %XX (and, with `plus`, "+" as a space); an escape that is not one stays as it is.
std::string PercentDecoded(const std::string& text, bool plus);
// The parameters of a query string ("a=1&b=2"), decoded.
std::multimap<std::string, std::string> QueryParams(const std::string& query);

}  // namespace quellmark::web

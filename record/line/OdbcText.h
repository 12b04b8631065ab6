// Text between this tool and the driver manager's wide functions: UTF-8 here, UTF-16 there, both
// ways without refusing what is not well formed (the driver's words are shown, never parsed),
// and the timestamps of rows as the rows write times. Internal to record/line/.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quellmark::line {

using WideText = std::vector<SQLWCHAR>;

// UTF-8 to the driver manager's UTF-16, with a terminating zero.
WideText Wide(const std::string& text);
// UTF-16 from the driver manager to UTF-8.
std::string Narrow(const SQLWCHAR* text, std::size_t n);
// A UTC timestamp as the rows write times: "2026-12-16T07:05:09.042Z".
std::string TimeText(const SQL_TIMESTAMP_STRUCT& t);

}  // namespace quellmark::line

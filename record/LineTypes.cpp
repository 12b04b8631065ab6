/*
 * Builds gap entries whose key comes only from what the gap covers, so building the same gap again
 * gives the same key although its noted time differs. Both public functions share one helper,
 * which stamps the current UTC time.
 */
#include "record/LineTypes.h"

#include <chrono>

#include "record/StationName.h"

namespace quellmark {
namespace {

LineGap Gap(std::string key, std::int64_t first, std::int64_t last, const std::string& station,
            const std::string& reason) {
  return {.uid = std::move(key),
          .first = first,
          .last = last,
          .station = station,
          .noted = UtcText(std::chrono::system_clock::now()),
          .reason = reason};
}

}  // namespace

LineGap JobGap(const std::string& job_uid, std::int64_t id, const std::string& station,
               const std::string& reason) {
  // Both ends are inclusive, so one identifier is its own range: job "a1" with 42 gives key
  // "a1/42" and 42..42.
  return Gap(job_uid + "/" + std::to_string(id), id, id, station, reason);
}

LineGap BlockGap(const std::string& station, const std::string& token, std::int64_t first,
                 std::int64_t last, const std::string& reason) {
  return Gap(station + "/block/" + token + "/" + std::to_string(first) + "-" + std::to_string(last),
             first, last, station, reason);
}

}  // namespace quellmark

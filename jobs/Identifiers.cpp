/*
 * Judges a wanted identifier by a chain of checks, where the first objection is the answer: line
 * membership, then the record's held identifiers, then the highest one recorded, then the settings
 * counter. A default WantedProblem, with its empty text, means that none objected.
 */
#include "jobs/Identifiers.h"

#include <optional>

namespace quellmark {

WantedProblem WantedIdentifierProblem(const Folder& folder, std::uint16_t wanted, bool reuse,
                                      WantedBy who, std::int64_t counter) {
  const ProductionRecord& record = folder.record();
  const bool bench = who == WantedBy::kBench;
  const char* what = bench ? "a bench" : "run";
  if (folder.line()) {
    return {std::string("on a line the identifiers come from the line's counter; ") + what +
            " takes none of its own"};
  }
  std::optional<HeldIdentifier> held;
  if (auto error = record.FindHeld(wanted, held); !error.empty()) return {error, false};
  if (held && (!reuse || bench)) {
    return {HeldText(wanted, *held) + "; " +
            (bench ? "a bench hands out new identifiers only (run --set DeviceId=N --reuse-id "
                     "programs one board again)"
                   : "--reuse-id programs it again")};
  }
  // Starts below every 16-bit identifier. From here on, a held identifier can only belong to a run
  // that allowed reuse.
  std::int64_t highest = -1;
  if (auto error = record.HighestIdentifier(highest); !error.empty()) return {error, false};
  if (bench && wanted <= highest) {
    return {"DeviceId " + std::to_string(wanted) + " is not above " + std::to_string(highest) +
            ", the highest this folder handed out; a bench hands out new identifiers only"};
  }
  // Below where the settings file's counter stands, and above all the record knows: the record
  // cannot tell, but the counter was there (a record lost or begun late).
  if (!held && wanted < counter && wanted > highest && (bench || !reuse)) {
    // With a highest of 120 and a counter of 200, a run wanting 150 without reuse ends here. 200
    // itself passes, being the one the counter would hand out next.
    return {"DeviceId " + std::to_string(wanted) + " stands below " + std::to_string(counter) +
            ", where this folder's counter is in the settings file: a board may hold it; " +
            (bench ? "a bench hands out new identifiers only"
                   : "--reuse-id programs it anyway")};
  }
  return {};
}

}  // namespace quellmark

/*
 * Judges an identifier an operator asks for and words the refusal. WantedIdentifier checks it
 * against the folder's record and counter and sorts it into a kind; WantedIdentifierProblem turns
 * that kind into text, depending on who asks and whether a repeat was allowed. Neither reserves
 * anything, so the answer holds only for the moment of the reading.
 */
#include "jobs/production/Identifiers.h"

#include <optional>

namespace quellmark {

WantedAnswer WantedIdentifier(const ProductionRecord& record, bool on_a_line,
                              std::uint16_t wanted, std::int64_t counter) {
  WantedAnswer answer;
  if (on_a_line) {
    answer.kind = WantedAnswer::Kind::kOnALine;
    return answer;
  }
  std::optional<HeldIdentifier> held;
  if (auto error = record.FindHeld(wanted, held); !error.empty()) {
    return {WantedAnswer::Kind::kUnreadable, error, false, -1};
  }
  if (auto error = record.HighestIdentifier(answer.highest); !error.empty()) {
    return {WantedAnswer::Kind::kUnreadable, error, false, -1};
  }
  if (held) {
    answer.kind = WantedAnswer::Kind::kRepeat;
    answer.why = HeldText(wanted, *held);
    answer.went_to_a_board = true;
  } else if (wanted < counter && wanted > answer.highest) {
    // With the counter at 500 and 320 the highest in the record, 400 lands here: the counter has
    // passed it, yet the record knows nothing that high. 300 stays kFree, since the record reaches
    // past it and names no board for it.
    answer.kind = WantedAnswer::Kind::kRepeat;
    answer.why = "DeviceId " + std::to_string(wanted) + " stands below " +
                 std::to_string(counter) + ", where this folder's counter is: a board may hold it";
  }
  return answer;
}

WantedProblem WantedIdentifierProblem(const Folder& folder, std::uint16_t wanted, bool reuse,
                                      WantedBy who, std::int64_t counter) {
  const bool bench = who == WantedBy::kBench;
  const WantedAnswer answer =
      WantedIdentifier(folder.record(), folder.line() != nullptr, wanted, counter);
  switch (answer.kind) {
    case WantedAnswer::Kind::kOnALine:
      return {std::string("on a line the identifiers come from the line's counter; ") +
              (bench ? "a bench" : "run") + " takes none of its own"};
    case WantedAnswer::Kind::kUnreadable:
      return {answer.why, false};
    case WantedAnswer::Kind::kRepeat:
      if (bench) {
        return {answer.why + "; a bench hands out new identifiers only (run --set DeviceId=N "
                             "--reuse-id programs one board again)"};
      }
      if (!reuse) {
        return {answer.why + (answer.went_to_a_board ? "; --reuse-id programs it again"
                                                     : "; --reuse-id programs it anyway")};
      }
      return {};
    case WantedAnswer::Kind::kFree:
      break;
  }
  // Only kFree gets here. With 320 the highest and the counter at 321, a bench is refused 300
  // although no board holds it, and gets 321; run may take either.
  if (bench && wanted <= answer.highest) {
    return {"DeviceId " + std::to_string(wanted) + " is not above " +
            std::to_string(answer.highest) +
            ", the highest this folder handed out; a bench hands out new identifiers only"};
  }
  return {};
}

}  // namespace quellmark

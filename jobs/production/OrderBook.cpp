/*
 * Checks what is typed for an order, words its count and its refusals, and accounts for the places
 * that jobs hold in it. A place is got through Take and ends in Settle as green or given back; a
 * settling that fails is kept, and Take refuses new places until it has gone through. When the
 * store is shared by a line, the folder's record notes each place before the line is asked. Those
 * notes let HeldPlaces pick out this folder's places, which SettleLeftBehind needs to settle those
 * of processes that have ended.
 */
#include "jobs/production/OrderBook.h"

#include <utility>

#include "firmware/FirmwareUploader.h"
#include "jobs/production/CrashPoint.h"
#include "jobs/production/Form.h"
#include "record/Sha256.h"
#include "record/StationName.h"

namespace quellmark {
namespace {

// The settings keys an order may set, in the order a board receives them.
bool OrderKey(const std::string& key) {
  for (const char* k : kRecordedSettings) {
    if (key == k) return true;
  }
  return false;
}

// The order `name` among `all`: empty when found, else that there is none.
std::string FindOrder(const std::vector<OrderRow>& all, const std::string& name, OrderRow& order) {
  for (const auto& o : all) {
    if (o.name != name) continue;
    order = o;
    return {};
  }
  return OrderRefusal(PlaceAnswer::kUnknown, order, name);
}

}  // namespace

std::string OrderNameProblem(const std::string& name) {
  // size() counts bytes, but the loop below lets only ASCII through, so in an accepted name bytes
  // and characters are the same.
  if (name.empty() || name.size() > 64) return "an order's name has 1 to 64 characters";
  for (const unsigned char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '/';
    if (!ok) return "order \"" + name + "\": only letters, digits and - _ . / name an order";
  }
  // Its report's address is /order/NAME: no piece between the slashes is empty, "." or "..".
  for (std::size_t start = 0; start <= name.size();) {
    // Without a further slash, min turns npos into the name's size, and the start after it ends
    // the loop. The loop's <= lets a trailing slash be seen: "A/" gives "A", then an empty piece
    // at 2, which is refused.
    const std::size_t slash = std::min(name.find('/', start), name.size());
    const std::string piece = name.substr(start, slash - start);
    if (piece.empty() || piece == "." || piece == "..") {
      return "order \"" + name +
             "\": a slash stands between two names, neither of them \".\" or \"..\"";
    }
    start = slash + 1;
  }
  return {};
}

// `name` receives the typed text without the blanks around it, also when a problem with it is
// returned.
std::string OperatorNameProblem(const std::string& typed, std::string& name) {
  const auto first = typed.find_first_not_of(" \t\r\n");
  name = first == std::string::npos
             ? std::string()
             : typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
  if (name.empty()) return "no operator is named";
  // Characters, not bytes: a name in any script has up to 64.
  std::size_t characters = 0;
  for (const unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return "the operator's name holds a control character";
    // In UTF-8 every byte after a character's first has the form 10xxxxxx and is not counted: "é",
    // the bytes C3 A9, adds one.
    characters += (c & 0xC0) != 0x80 ? 1 : 0;
  }
  if (characters > 64) return "the operator's name has more than 64 characters";
  return {};
}

// A key that does not belong ends the check at once, while bad numbers are gathered and told
// together.
std::string OrderValuesProblem(const std::vector<std::pair<std::string, std::string>>& typed,
                               OrderValues& values) {
  values.clear();
  // The form's rule: the values are typed into a form of the defaults and taken as the window
  // takes them; what the window would take for another number ("8OO" for 8) is no value here.
  FormFields form = FormFromValues(BoardValues{});
  std::vector<std::string> problems;
  for (const auto& [key, text] : typed) {
    if (key == "DeviceId") return "DeviceId: an order's boards take theirs from the counter";
    if (!OrderKey(key)) return "\"" + key + "\" is no configuration value an order sets";
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
      problems.push_back(key + "=" + text + " is no plain number");
    }
    *form.Field(key) = text;
  }
  BoardValues taken;
  if (auto refused = TakeFormValues(form, taken)) problems.push_back(*refused);
  if (!problems.empty()) {
    std::string text;
    for (const auto& p : problems) text += (text.empty() ? "" : "; ") + p;
    return text;
  }
  // Filled only after every check has passed, so `values` stays empty on a refusal. The numbers
  // come from the form, so of a key typed twice the last value counts.
  for (const auto& [key, text] : typed) values[key] = *taken.Get(key);
  return {};
}

std::string OrderValuesText(const OrderValues& values) {
  std::string text;
  for (const auto& [key, value] : values) {
    if (!text.empty()) text += ',';
    text += key + "=" + std::to_string(value);
  }
  return text;
}

// Reads the key=value,key=value text that OrderValuesText writes, and puts it through the same
// checks as typed values. Empty text is an order that sets nothing.
std::string ParseOrderValues(const std::string& text, OrderValues& values) {
  values.clear();
  std::vector<std::pair<std::string, std::string>> typed;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    const auto eq = item.find('=');
    if (eq == std::string::npos) return "the order's values hold \"" + item + "\", no key=value";
    typed.emplace_back(item.substr(0, eq), item.substr(eq + 1));
    // Steps past the comma. "A=1," ends here with one item, whereas "A=1,,B=2" yields an empty
    // item, which is refused for having no '='.
    at = end + 1;
  }
  if (auto problem = OrderValuesProblem(typed, values); !problem.empty()) {
    return "the order's values cannot go to a board: " + problem;
  }
  return {};
}

void ApplyOrderValues(const OrderValues& order, BoardValues& values) {
  for (const auto& [key, value] : order) values.Set(key, value);
}

void ShowOrderValues(const OrderValues& order, FormFields& form) {
  for (const auto& [key, value] : order) {
    if (auto* field = form.Field(key)) *field = std::to_string(value);
  }
}

// A closed order N with 7 green of 10 and 2 taken reads "N: 7 of 10, 2 in progress (closed)". Once
// green reaches the quantity it reads as complete, whatever its state.
std::string OrderCountText(const OrderRow& order) {
  const std::string of = std::to_string(order.green) + " of " + std::to_string(order.quantity);
  if (order.green >= order.quantity) return order.name + " is complete: " + of;
  std::string text = order.name + ": " + of;
  if (order.taken > 0) text += ", " + std::to_string(order.taken) + " in progress";
  if (order.state != kOrderOpen) text += " (closed)";
  return text;
}

// kUnknown and kClosed use `name` alone, so FindOrder can pass an order it never filled. kTaken is
// no refusal and gives empty text.
std::string OrderRefusal(PlaceAnswer answer, const OrderRow& order, const std::string& name) {
  switch (answer) {
    case PlaceAnswer::kUnknown:
      return "no order " + name;
    case PlaceAnswer::kClosed:
      return name + " is closed";
    case PlaceAnswer::kComplete:
      // kComplete can also come with too few green boards, when places in progress take up the
      // rest: 8 green and 2 taken of 10. The count then shows why there is no place.
      if (order.green >= order.quantity) return OrderCountText(order);
      return name + " has no place left: " + OrderCountText(order);
    case PlaceAnswer::kTaken:
      break;
  }
  return {};
}

// `unreadable` becomes true only when settling or reading failed; a bad name, or an unknown,
// closed or complete order, leaves it false. `order` is filled even when it is refused as closed
// or complete.
std::string OrderToWorkOn(OrderBook& orders, const std::string& name, OrderRow& order,
                          bool* unreadable) {
  order = {};
  if (unreadable) *unreadable = false;
  if (auto problem = OrderNameProblem(name); !problem.empty()) return problem;
  // Places that killed processes of this computer left held are settled first: they count.
  std::string error = orders.SettleLeftBehind();
  std::vector<OrderRow> all;
  if (error.empty()) error = orders.Read(all);
  if (!error.empty()) {
    if (unreadable) *unreadable = true;
    return error;
  }
  if (auto problem = FindOrder(all, name, order); !problem.empty()) return problem;
  return OrderWantsNoBoard(order);
}

// Places in progress do not count here: 8 green and 2 taken of 10 passes, since a taken place may
// still be given back. Whether one is free is only known from Take.
std::string OrderWantsNoBoard(const OrderRow& order) {
  if (order.state != kOrderOpen) return OrderRefusal(PlaceAnswer::kClosed, order, order.name);
  if (order.green >= order.quantity) return OrderRefusal(PlaceAnswer::kComplete, order, order.name);
  return {};
}

std::string ReadOrder(OrderBook& orders, const std::string& name, OrderRow& order) {
  std::vector<OrderRow> all;
  if (auto error = orders.Read(all); !error.empty()) return error;
  return FindOrder(all, name, order);
}

// Swaps the store's error for its words for the operator and keeps the original for TakeDetail.
// Without such words the error is returned unchanged and the detail is cleared, so an older one is
// not taken for this failure's.
std::string OrderBook::Said(std::string error) {
  const std::string words = error.empty() ? std::string() : store_.FailureWords();
  std::lock_guard lock(detail_mutex_);
  detail_ = words.empty() ? std::string() : std::exchange(error, words);
  return error;
}

std::string OrderBook::TakeDetail() {
  std::lock_guard lock(detail_mutex_);
  return std::exchange(detail_, std::string());
}

std::string OrderBook::Take(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) {
  // Set before anything can fail, so that an early return never leaves the caller with an old
  // kTaken.
  answer = PlaceAnswer::kUnknown;
  if (auto error = SettleKept(); !error.empty()) {
    return "no place is taken in an order while an earlier one is not settled: " + error;
  }
  if (!store_.shared()) return store_.TakePlace(place, answer, order);
  // The line's: noted in the folder first.
  if (auto error = record_.NotePlace(place); !error.empty()) return error;
  // The note must stand before the line is asked. HeldPlaces passes over a line's place this
  // folder has not noted, so a process that ended before noting it would leave it held.
  CrashPoint("order.noted");
  const std::string error = store_.TakePlace(place, answer, order);
  // Not taken (or not known to be): the note goes; should the line hold the place after all, it
  // is given back once this process has ended (SettleLeftBehind).
  if (!error.empty() || answer != PlaceAnswer::kTaken) {
    record_.SettlePlace(place.job_uid, kPlaceGivenBack);
  }
  return error.empty() ? error : "no place taken in the order: " + Said(error);
}

// The store goes first: if it fails, the folder's note is untouched and the whole call can be
// repeated with the same state.
std::string OrderBook::SettlePlace(const std::string& job_uid, const std::string& state) {
  if (auto error = store_.SettlePlace(job_uid, state); !error.empty()) return Said(error);
  // A line's place is the folder's note too.
  return store_.shared() ? record_.SettlePlace(job_uid, state) : std::string();
}

// `places` may be filled in part when an error is returned; use it only when the result is empty.
std::string OrderBook::HeldPlaces(std::vector<HeldPlace>& places) {
  places.clear();
  std::vector<HeldPlace> held;
  if (auto error = store_.HeldPlaces(station_, held); !error.empty()) return error;
  for (auto& place : held) {
    // On a line, only the places this folder noted are its own.
    bool ours = !store_.shared();
    if (!ours) {
      if (auto error = record_.KnowsPlace(place.job_uid, ours); !error.empty()) return error;
    }
    if (ours) places.push_back(std::move(place));
  }
  return {};
}

std::string OrderBook::SettleKept() {
  std::lock_guard lock(mutex_);
  // Stops at the first failure. An entry is erased only once settled, so that one and those after
  // it stay kept. SettlePlace runs under mutex_ here and must not lock it itself.
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (auto error = SettlePlace(it->first, it->second); !error.empty()) return error;
    it = kept_.erase(it);
  }
  return {};
}

// Reports no failure to the caller: what could not be settled waits in kept_ for SettleKept.
void OrderBook::Settle(const std::string& job_uid, bool green) {
  const std::string state = green ? kPlaceGreen : kPlaceGivenBack;
  if (SettlePlace(job_uid, state).empty()) return;
  std::lock_guard lock(mutex_);
  kept_.emplace_back(job_uid, state);
}

std::string OrderBook::SettleLeftBehind() {
  std::vector<HeldPlace> held;
  if (auto error = HeldPlaces(held); !error.empty()) return error;
  for (const auto& place : held) {
    // Whether a process still runs can only be told on its own computer, so places of other
    // computers are left alone, as are those of running jobs.
    if (!ProcessOfThisComputer(place.owner) || ProcessRunning(place.owner)) continue;
    std::string outcome;
    // The recorded outcome decides: a job that ended after recording green but before settling
    // still counts as green, and any other outcome gives the place back.
    if (auto error = record_.OutcomeOfJob(place.job_uid, outcome); !error.empty()) return error;
    if (auto error =
            SettlePlace(place.job_uid, outcome == kOutcomeGreen ? kPlaceGreen : kPlaceGivenBack);
        !error.empty()) {
      return error;
    }
  }
  return {};
}

}  // namespace quellmark

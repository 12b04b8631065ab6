/*
 * Checks and converts what an operator types for an order, and manages the places that jobs hold
 * in it. A job takes a place before its board is touched and settles it once, as green or given
 * back. OrderBook carries the shared rules, such as retrying failed settlements and clearing up
 * after dead processes, while FolderOrders and LineOrders supply the storage. On a line, the
 * folder's record also notes each place, so that the folder can recognise its own later.
 */
#include "jobs/Orders.h"

#include "firmware/FirmwareUploader.h"
#include "jobs/CrashPoint.h"
#include "jobs/Form.h"
#include "jobs/JobContext.h"
#include "record/Sha256.h"
#include "record/Station.h"

namespace quellmark {
namespace {

// The settings keys an order may set, in the order a board receives them.
bool OrderKey(const std::string& key) {
  for (const char* k : kRecordedSettings) {
    if (key == k) return true;
  }
  return false;
}

}  // namespace

// Spaces, commas, "=" and every byte of a non-ASCII character are refused, so in an accepted name
// bytes and characters are the same count.
std::string OrderNameProblem(const std::string& name) {
  if (name.empty() || name.size() > 64) return "an order's name has 1 to 64 characters";
  for (const unsigned char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '/';
    if (!ok) return "order \"" + name + "\": only letters, digits and - _ . / name an order";
  }
  return {};
}

// `name` receives the trimmed text even when a problem is returned. Inner spaces stay, but an
// inner tab is refused as a control character.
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
    // In UTF-8, bytes of the form 10xxxxxx continue a character and are not counted: "é" is C3 A9
    // and adds one.
    characters += (c & 0xC0) != 0x80 ? 1 : 0;
  }
  if (characters > 64) return "the operator's name has more than 64 characters";
  return {};
}

std::string OrderValuesProblem(const std::vector<std::pair<std::string, std::string>>& typed,
                               OrderValues& values) {
  values.clear();
  // The form's rule: the values are typed into a form of the defaults and taken as the window
  // takes them.
  DeviceSettings scratch;
  FormFields form = FormFromSettings(scratch);
  for (const auto& [key, text] : typed) {
    if (key == "DeviceId") return "DeviceId: an order's boards take theirs from the counter";
    // The dereference that follows relies on every key OrderKey admits being known to
    // FormFields::Field, so a key added to kRecordedSettings needs a form field as well.
    if (!OrderKey(key)) return "\"" + key + "\" is no configuration value an order sets";
    *form.Field(key) = text;
  }
  // The whole form is checked, with defaults standing in the fields that were not typed.
  if (auto refused = ApplyFormToSettings(form, scratch)) return *refused;
  // Values are read back from the record and not from the typed text, so "0060" is kept as 60.
  // Only typed keys enter `values`; the defaults do not become part of the order.
  FormFields taken = FormFromSettings(scratch);
  for (const auto& [key, text] : typed) values[key] = FormTextToInt(*taken.Field(key));
  return {};
}

// Writes the form that ParseOrderValues reads, such as "filter=60,proto=3"; no values give an
// empty text.
std::string OrderValuesText(const OrderValues& values) {
  std::string text;
  for (const auto& [key, value] : values) {
    if (!text.empty()) text += ',';
    text += key + "=" + std::to_string(value);
  }
  return text;
}

// Lenient, unlike OrderValuesProblem: items without "=" or with an unknown key are skipped, and a
// repeated key keeps its last value. For "proto=3,filter=60" the first comma is at 7, so the
// second item starts at 8 and ends at the text's size, 17; `at` then becomes 18 and the loop ends.
OrderValues ParseOrderValues(const std::string& text) {
  OrderValues values;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    if (const auto eq = item.find('='); eq != std::string::npos && OrderKey(item.substr(0, eq))) {
      values[item.substr(0, eq)] = std::strtoll(item.c_str() + eq + 1, nullptr, 10);
    }
    at = end + 1;
  }
  return values;
}

void ApplyOrderValues(const OrderValues& order, BoardValues& values) {
  for (const auto& [key, value] : order) values.Set(key, value);
}

void ShowOrderValues(const OrderValues& order, FormFields& form) {
  for (const auto& [key, value] : order) {
    // A key that the form has no field for is passed over.
    if (auto* field = form.Field(key)) *field = std::to_string(value);
  }
}

std::string OrderCountText(const OrderRow& order) {
  const std::string of = std::to_string(order.green) + " of " + std::to_string(order.quantity);
  // Completeness is tested first, so a finished order reads as complete even when it is also
  // closed. Otherwise the text grows by parts, as in "A: 3 of 10, 2 in progress (closed)".
  if (order.green >= order.quantity) return order.name + " is complete: " + of;
  std::string text = order.name + ": " + of;
  if (order.taken > 0) text += ", " + std::to_string(order.taken) + " in progress";
  if (order.state != kOrderOpen) text += " (closed)";
  return text;
}

std::string OrderRefusal(PlaceAnswer answer, const OrderRow& order, const std::string& name) {
  switch (answer) {
    case PlaceAnswer::kUnknown:
      return "no order " + name;
    case PlaceAnswer::kClosed:
      return name + " is closed";
    case PlaceAnswer::kComplete:
      // The same answer covers two cases: enough green boards, or the remaining places held by
      // jobs still running, such as 8 green of 10 with 2 in progress. `name` comes separately
      // because an unknown order has no filled row to take it from.
      if (order.green >= order.quantity) return OrderCountText(order);
      return name + " has no place left: " + OrderCountText(order);
    case PlaceAnswer::kTaken:
      break;
  }
  return {};
}

std::string OrderToWorkOn(OrderBook& orders, const ProductionRecord& record,
                          const std::string& name, OrderRow& order) {
  order = {};
  if (auto problem = OrderNameProblem(name); !problem.empty()) return problem;
  // Places that killed processes of this computer left held are settled first: they count.
  if (auto error = orders.SettleLeftBehind(record); !error.empty()) return error;
  if (auto problem = ReadOrder(orders, name, order); !problem.empty()) return problem;
  return OrderWantsNoBoard(order);
}

// Judges by state and green count only, so places held by running jobs do not matter here; whether
// one is free is decided when Take is called.
std::string OrderWantsNoBoard(const OrderRow& order) {
  if (order.state != kOrderOpen) return OrderRefusal(PlaceAnswer::kClosed, order, order.name);
  if (order.green >= order.quantity) return OrderRefusal(PlaceAnswer::kComplete, order, order.name);
  return {};
}

// `order` is written only when the name is found; on failure it keeps what the caller put in.
std::string ReadOrder(OrderBook& orders, const std::string& name, OrderRow& order) {
  std::vector<OrderRow> all;
  if (auto error = orders.Read(all); !error.empty()) return error;
  for (const auto& o : all) {
    if (o.name != name) continue;
    order = o;
    return {};
  }
  return OrderRefusal(PlaceAnswer::kUnknown, order, name);
}

// The mutex stays held across the SettlePlace calls, so an implementation must not lock it again.
// Entries leave the list one by one as they succeed; the first failure keeps itself and the rest
// for the next attempt.
std::string OrderBook::SettleKept() {
  std::lock_guard lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (auto error = SettlePlace(it->first, it->second); !error.empty()) return error;
    it = kept_.erase(it);
  }
  return {};
}

// Settlements that failed earlier go first, as the order's counts would otherwise still include
// places that are finished with. `answer` is set at once so that it is defined on an error return.
std::string OrderBook::Take(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) {
  answer = PlaceAnswer::kUnknown;
  if (auto error = SettleKept(); !error.empty()) {
    return "no place is taken in an order while an earlier one is not settled: " + error;
  }
  return TakePlace(place, answer, order);
}

void OrderBook::Settle(const std::string& job_uid, bool green) {
  const std::string state = green ? kPlaceGreen : kPlaceGivenBack;
  // A failure is not reported to the caller but queued for the next Take. The queue lives in
  // memory only; should the process end first, SettleLeftBehind settles the place from the job's
  // recorded outcome.
  if (SettlePlace(job_uid, state).empty()) return;
  std::lock_guard lock(mutex_);
  kept_.emplace_back(job_uid, state);
}

std::string OrderBook::SettleLeftBehind(const ProductionRecord& record) {
  std::vector<HeldPlace> held;
  if (auto error = HeldPlaces(held); !error.empty()) return error;
  for (const auto& place : held) {
    // Places of other computers are left alone, as are those of processes still running here, this
    // one included.
    if (!ProcessOfThisComputer(place.owner) || ProcessRunning(place.owner)) continue;
    std::string outcome;
    if (auto error = record.OutcomeOfJob(place.job_uid, outcome); !error.empty()) return error;
    // Any recorded outcome other than green gives the place back, so the order can fill it with
    // another board.
    if (auto error =
            SettlePlace(place.job_uid, outcome == kOutcomeGreen ? kPlaceGreen : kPlaceGivenBack);
        !error.empty()) {
      return error;
    }
  }
  return {};
}

// Without a line the folder's record is the only store, so these methods pass straight through to
// it.
std::string FolderOrders::Add(const OrderRow& order, bool& existed) {
  return record_.AddOrder(order, existed);
}
std::string FolderOrders::Read(std::vector<OrderRow>& orders) {
  return record_.ReadOrders(orders);
}
std::string FolderOrders::SetState(const std::string& name, const std::string& state, bool& found) {
  return record_.SetOrderState(name, state, found);
}
std::string FolderOrders::TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) {
  return record_.TakePlace(place, answer, order);
}
std::string FolderOrders::SettlePlace(const std::string& job_uid, const std::string& state) {
  return record_.SettlePlace(job_uid, state);
}
std::string FolderOrders::HeldPlaces(std::vector<HeldPlace>& places) {
  return record_.HeldPlaces(places);
}

std::string LineOrders::Add(const OrderRow& order, bool& existed) {
  return line_.AddOrder(order, existed);
}
std::string LineOrders::Read(std::vector<OrderRow>& orders) {
  return line_.ReadOrders(orders);
}
std::string LineOrders::SetState(const std::string& name, const std::string& state, bool& found) {
  return line_.SetOrderState(name, state, found);
}
std::string LineOrders::TakePlace(const HeldPlace& place, PlaceAnswer& answer, OrderRow& order) {
  answer = PlaceAnswer::kUnknown;
  // The note must come before the line's place: a process that dies between the two steps then
  // leaves at most a note, never a place on the line that HeldPlaces cannot recognise as this
  // folder's.
  if (auto error = record_.NotePlace(place); !error.empty()) return error;
  CrashPoint("order.noted");
  const std::string error = line_.TakePlace(place, answer, order);
  // Not taken (or not known to be): the note goes; should the line hold the place after all, it
  // is given back once this process has ended (SettleLeftBehind).
  if (!error.empty() || answer != PlaceAnswer::kTaken)
    record_.SettlePlace(place.job_uid, kPlaceGivenBack);
  return error;
}
std::string LineOrders::SettlePlace(const std::string& job_uid, const std::string& state) {
  // The line goes first. If it fails, the local note remains, so the place is still recognised as
  // ours and can be settled later.
  if (auto error = line_.SettlePlace(job_uid, state); !error.empty()) return error;
  return record_.SettlePlace(job_uid, state);
}
std::string LineOrders::HeldPlaces(std::vector<HeldPlace>& places) {
  places.clear();
  std::vector<HeldPlace> held;
  if (auto error = line_.HeldPlaces(station_, held); !error.empty()) return error;
  for (auto& place : held) {
    bool ours = false;
    // The station name alone does not decide: a place counts as this folder's only if its record
    // has the note, and others under the same station are left out.
    if (auto error = record_.KnowsPlace(place.job_uid, ours); !error.empty()) return error;
    if (ours) places.push_back(std::move(place));
  }
  return {};
}

std::unique_ptr<OrderBook> OrderBookFor(const ProductionRecord& record, LineDatabase* line,
                                        const std::string& station) {
  if (line) return std::make_unique<LineOrders>(*line, record, station);
  return std::make_unique<FolderOrders>(record);
}

// Runs once per job: without an order, or with a place already in the job's facts, it returns 0 at
// once. The image source, the operator and the order book are checked before Take, so those
// refusals have no place to give back.
std::int32_t TakeOrderPlace(JobContext& job, const FirmwareUploader* uploader) {
  if (job.work_order.empty() || job.facts.order) return 0;
  job.refused = true;  // until the place is taken: no board is touched
  if (!job.orders) return Abandon(job, job.work_order + ": orders cannot be read here");
  if (!uploader) {
    return Abandon(job, job.work_order +
                            ": an order's boards get its image (a job without the "
                            "update is not one of its boards)");
  }
  if (std::string name; !OperatorNameProblem(job.operator_name, name).empty()) {
    return Abandon(job, job.work_order +
                            ": no operator is named (an order's boards are traced to who "
                            "programmed them)");
  }
  HeldPlace place{job.facts.uid, job.work_order, job.station, ThisProcess()};
  PlaceAnswer answer = PlaceAnswer::kUnknown;
  OrderRow order;
  if (auto error = job.orders->Take(place, answer, order); !error.empty()) {
    // A failed attempt is no answer from the order, so the job does not count as refused; the
    // refusals before and after it leave the flag set.
    job.refused = false;
    return Abandon(job, job.work_order + ": " + error);
  }
  if (answer != PlaceAnswer::kTaken)
    return Abandon(job, OrderRefusal(answer, order, job.work_order));
  CrashPoint("order.taken");
  // Must be set before the image is compared, because SettleOrderPlace does nothing without it and
  // the place would stay held.
  job.facts.order = order;
  const std::string sha =
      uploader->image_loaded()
          ? Sha256::Hex(uploader->image.data(), static_cast<std::size_t>(uploader->image_length))
          : std::string();
  // The digest covers the first image_length bytes of the loaded image, so the content decides and
  // not the file's name. On a mismatch the place goes back before the job is abandoned.
  if (sha != order.image_sha256) {
    SettleOrderPlace(job, false);
    return Abandon(job, job.work_order + ": " + job.settings.hwpath + " is not the order's image " +
                            order.image_name + " (SHA-256 " + sha.substr(0, 12) +
                            "..., the order's " + order.image_sha256.substr(0, 12) + "...)");
  }
  job.refused = false;
  // Applied last, once the image has matched, so an abandoned job keeps its own values; here the
  // order's values replace those of the same key.
  ApplyOrderValues(ParseOrderValues(order.settings), job.values);
  return 0;
}

void SettleOrderPlace(JobContext& job, bool green) {
  if (!job.facts.order || job.facts.order_settled || !job.orders) return;
  // Set before the call, so a second call does nothing and the first outcome stands. A failed
  // settlement is not repeated from here, since OrderBook::Settle queues it itself.
  job.facts.order_settled = true;
  job.orders->Settle(job.facts.uid, green);
}

}  // namespace quellmark

// A work order as the folder's record and the line's database both keep it: its name, how many
// green boards it wants, the image and configuration values they must get, and whether it is
// open; and a job's place in it. A place is taken before a board is touched and settled when
// the job ends (green, or given back), so that an order never gets more green boards than its
// quantity however many benches work on it. The rules about orders are the jobs' (jobs/Orders).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quellmark {

inline constexpr const char* kOrderOpen = "open";
inline constexpr const char* kOrderClosed = "closed";

// A place's states: held by a job that runs (or was killed in it), its board ended green, given
// back (the board ended red or stopped).
inline constexpr const char* kPlaceTaken = "taken";
inline constexpr const char* kPlaceGreen = "green";
inline constexpr const char* kPlaceGivenBack = "given back";

struct OrderRow {
  std::string name;
  std::int64_t quantity = 0;
  std::string image_name;
  std::string image_sha256;  // lower-case hex
  std::string settings;      // the values, "key=value" joined by ','
  std::string state = kOrderOpen;
  std::string created;  // UTC
  std::string changed;  // UTC
  // Its boards get a DeviceId: a job that would program none is refused (on a line the rule,
  // unless the order was made without). None: the order does not say (one of a folder's record
  // before orders said it), and its boards get one as the folder programs them.
  std::optional<bool> device_ids = true;
  // Its boards must get a DeviceId: said so (an order that does not say asks nothing).
  bool needs_device_ids() const { return device_ids.value_or(false); }
  // Its boards get none, whatever the folder programs: said so.
  bool without_device_ids() const { return device_ids == false; }
  // Filled by the readers: places by state, and when the last of them was settled (UTC; empty
  // before any was).
  std::int64_t green = 0;
  std::int64_t taken = 0;
  std::int64_t given_back = 0;
  std::string last_settled;
};

// What became of a request for a place.
enum class PlaceAnswer {
  kTaken,     // the job holds a place now
  kUnknown,   // no order of that name
  kClosed,    // the order was closed
  kComplete,  // every place is green or held
};

// Whether a job may take a place in `order` as it stands (its places counted): the one rule both
// the folder's record and the line's database apply inside the transaction that takes it.
inline PlaceAnswer PlaceIn(const OrderRow& order) {
  if (order.state != kOrderOpen) return PlaceAnswer::kClosed;
  if (order.green + order.taken >= order.quantity) return PlaceAnswer::kComplete;
  return PlaceAnswer::kTaken;
}

// A place that is still held, with the job and process that hold it.
struct HeldPlace {
  std::string job_uid;
  std::string work_order;
  std::string station;
  std::string owner;  // record/Station's ThisProcess
};

// A place as the folder noted it, whatever its state: what a line that lost it gets back.
struct NotedPlace {
  HeldPlace place;
  std::string state;
  std::string taken;    // UTC
  std::string settled;  // UTC; empty while it is held
};

}  // namespace quellmark

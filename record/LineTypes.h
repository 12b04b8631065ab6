// What the folder's record and the line's database both speak of besides rows: a block of the
// line's identifiers held by a folder, a gap (identifiers never handed out), and the one way a
// gap's key is made, so that the same gap written twice arrives once.
#pragma once

#include <cstdint>
#include <string>

namespace quellmark {

// The folder's block of identifiers from the line's counter: next..last are still to be handed
// out. `in_use` is set while a process hands them out; a block found in use by a process that
// starts was left by one that died.
// The holder of a block on the line whose numbers the line gave again after its server went back
// in time, over a bench it had lost: nobody claims its rest any more.
inline constexpr const char* kBlockGivenAgain = "given again";

struct LineBlock {
  std::int64_t first = 0;
  std::int64_t last = -1;
  std::int64_t next = 0;
  bool in_use = false;
  // Who holds the block on the line's server: a token that changes at every claim, so that a copy
  // of this folder (a cloned bench PC, a restored backup) cannot hand out the same identifiers.
  std::string holder;
  // The process that holds it in use (record/Station's ThisProcess); empty when none says.
  std::string owner;

  bool empty() const { return next > last; }
  std::int64_t left() const { return empty() ? 0 : last - next + 1; }
};

// A run of identifiers that will never be handed out, waiting to be sent to the line.
struct LineGap {
  std::string uid;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::string station;
  std::string noted;  // UTC
  std::string reason;
};

// A station's part in the line's recovery after its server went back in time.
inline constexpr const char* kRecoveryWaiting = "waiting";
inline constexpr const char* kRecoveryDone = "recovered";
inline constexpr const char* kRecoveryWrittenOff = "written off";

// The gap of one identifier of a job (its key: "<job uid>/<id>"), noted now.
LineGap JobGap(const std::string& job_uid, std::int64_t id, const std::string& station,
               const std::string& reason);
// The gap first..last of a block that `station` asked for under `token` (its key:
// "<station>/block/<token>/<first>-<last>"), noted now.
LineGap BlockGap(const std::string& station, const std::string& token, std::int64_t first,
                 std::int64_t last, const std::string& reason);

}  // namespace quellmark

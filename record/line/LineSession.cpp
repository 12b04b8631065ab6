// Connecting to the line's server, bringing its tables up to date, and what the last failure
// means.
#include "record/line/LineSession.h"

#include "record/line/LineSchema.h"
#include "record/line/Odbc.h"

namespace quellmark {

LineSession::LineSession(std::string connection, bool streams)
    : connection_(std::move(connection)), streams_(streams) {}
LineSession::~LineSession() = default;

std::unique_lock<std::mutex> LineSession::Enter() {
  const auto asked = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  asked_ = asked;
  failed_on_server_ = false;
  return lock;
}

void LineSession::Disconnect() {
  if (h_) last_state_ = h_->last_state();
  if (h_ && h_->stalled()) stalled_at_ = std::chrono::steady_clock::now();
  failed_on_server_ = !last_state_.empty();
  if (line::OutOfTime(last_state_)) out_of_time_at_ = std::chrono::steady_clock::now();
  h_.reset();
}

bool LineSession::FailedOnServer() const {
  std::lock_guard lock(mutex_);
  return failed_on_server_;
}

std::string LineSession::LastFailureWords() const {
  std::lock_guard lock(mutex_);
  const std::string state = h_ ? h_->last_state() : last_state_;
  if (!reached_ || line::ConnectionLost(state)) return "the line's server cannot be reached";
  if (line::OutOfTime(state)) return "the line's server did not answer in time";
  return "the line's database refused it";
}

int LineSession::schema_version() const {
  std::lock_guard lock(mutex_);
  return schema_version_;
}

std::string LineSession::Connect(bool update) {
  const auto lock = Enter();
  return ConnectLocked(update);
}

void LineSession::AllowCreation() {
  std::lock_guard lock(mutex_);
  may_create_ = true;
}

bool LineSession::reached() const {
  std::lock_guard lock(mutex_);
  return reached_;
}

std::string LineSession::ConnectLocked(bool update) {
  if (out_of_time_at_ && asked_ < *out_of_time_at_) {
    failed_on_server_ = true;
    return "line database: the server did not answer in time (the call before this one waited "
           "for it as long)";
  }
  if (h_) return {};
  // For the watch's bound after a call was cut for the server's silence, a connection is given
  // only a moment to show that the server answers again, and none is tried for a moment after
  // one such failed: the round's other calls are answered at once, and a network that is back
  // is used again at once.
  const auto now = std::chrono::steady_clock::now();
  const bool after_cut = stalled_at_ && now - *stalled_at_ <
                                            std::chrono::seconds(line::Connection::StallSeconds());
  const auto probe = std::chrono::seconds(line::Connection::kProbeSeconds);
  if (after_cut && probe_failed_at_ && now - *probe_failed_at_ < probe) {
    failed_on_server_ = true;
    reached_ = false;
    return "line database: the server did not answer a moment ago: it is asked again in " +
           std::to_string(line::Connection::kProbeSeconds) + " s";
  }
  auto connection = std::make_unique<line::Connection>();
  reached_ = false;
  if (auto error =
          connection->Open(connection_, streams_, after_cut ? line::Connection::kProbeSeconds : 0);
      !error.empty()) {
    if (after_cut || connection->stalled()) stalled_at_ = std::chrono::steady_clock::now();
    if (after_cut) probe_failed_at_ = stalled_at_;
    failed_on_server_ = true;
    return error;
  }
  stalled_at_.reset();
  probe_failed_at_.reset();
  reached_ = true;
  int version = 0;
  if (auto error = line::BringUpToDate(*connection, update, may_create_, version);
      !error.empty()) {
    last_state_ = connection->last_state();
    failed_on_server_ = !last_state_.empty();
    // A connection lost on the way in (a pooler that lets the connection in but has no server,
    // or refuses it then): the server is not reached, as when the connection is refused.
    if (line::ConnectionLost(last_state_)) reached_ = false;
    return error;
  }
  h_ = std::move(connection);
  schema_version_ = version;
  return {};
}

}  // namespace quellmark

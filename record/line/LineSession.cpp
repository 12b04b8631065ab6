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
  const auto bound = std::chrono::seconds(line::Connection::StallSeconds());
  if (stalled_at_ && std::chrono::steady_clock::now() - *stalled_at_ < bound) {
    failed_on_server_ = true;
    reached_ = false;
    return "line database: the server did not answer for " + std::to_string(bound.count()) +
           " s a moment ago: it is asked again " + std::to_string(bound.count()) +
           " s after that";
  }
  auto connection = std::make_unique<line::Connection>();
  reached_ = false;
  if (auto error = connection->Open(connection_, streams_); !error.empty()) {
    if (connection->stalled()) stalled_at_ = std::chrono::steady_clock::now();
    failed_on_server_ = true;
    return error;
  }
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

// Connecting to the line's server, bringing its tables up to date, and what the last failure
// means.
#include "record/line/LineSession.h"

#include "record/line/LineSchema.h"
#include "record/line/Odbc.h"

namespace quellmark {

LineSession::LineSession(std::string connection, bool streams)
    : connection_(std::move(connection)), streams_(streams) {}
LineSession::~LineSession() = default;

void LineSession::Disconnect() {
  if (h_) last_state_ = h_->last_state();
  h_.reset();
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
  std::lock_guard lock(mutex_);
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
  if (h_) return {};
  auto connection = std::make_unique<line::Connection>();
  reached_ = false;
  if (auto error = connection->Open(connection_, streams_); !error.empty()) return error;
  reached_ = true;
  int version = 0;
  if (auto error = line::BringUpToDate(*connection, update, may_create_, version);
      !error.empty()) {
    return error;
  }
  h_ = std::move(connection);
  schema_version_ = version;
  return {};
}

}  // namespace quellmark

/*
 * Opens the session's ODBC connection when a call needs one and keeps it until Disconnect, so that
 * the calls in between share it. The public calls here take the mutex themselves; ConnectLocked
 * and Disconnect take none and rely on a caller that holds it.
 */
#include "record/line/LineDatabase.h"

#include "record/line/Odbc.h"

namespace quellmark {

LineDatabase::LineDatabase(std::string connection, bool streams)
    : connection_(std::move(connection)), streams_(streams) {}
LineDatabase::~LineDatabase() = default;

void LineDatabase::Disconnect() {
  // The state is kept past the connection, because FailureWords may be asked after a failed call
  // has closed it.
  if (h_) last_state_ = h_->last_state();
  h_.reset();
}

std::string LineDatabase::FailureWords() const {
  std::lock_guard lock(mutex_);
  const std::string state = h_ ? h_->last_state() : last_state_;
  if (!reached_ || line::ConnectionLost(state)) return "the line's server cannot be reached";
  if (line::OutOfTime(state)) return "the line's server did not answer in time";
  return "the line's database refused it";
}

int LineDatabase::schema_version() const {
  std::lock_guard lock(mutex_);
  return schema_version_;
}

std::string LineDatabase::Connect(bool update) {
  std::lock_guard lock(mutex_);
  return ConnectLocked(update);
}

void LineDatabase::AllowCreation() {
  std::lock_guard lock(mutex_);
  may_create_ = true;
}

bool LineDatabase::reached() const {
  std::lock_guard lock(mutex_);
  return reached_;
}

std::string LineDatabase::ConnectLocked(bool update) {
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
  // Set only after the schema step succeeded: after an error above, h_ is still null and the next
  // call connects from the start.
  h_ = std::move(connection);
  schema_version_ = version;
  return {};
}

}  // namespace quellmark

// The connection every room of the line's database works on: one ODBC connection to the line's
// server, made when a call needs it and given up when a call fails (the next call connects
// again), under one lock that every room's call holds from connecting to its last statement.
// Each room (LineCounter, LineJobRows, LineStations, LineOrders, LineRecovery) is a view of the
// same session; LineDatabase is all of them at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quellmark {
namespace line {
class Connection;
}

class LineSession {
 public:
  // `connection`: an ODBC connection string ("DSN=quellmark_line"), without a password. With
  // `streams`, a scan's rows come through a cursor a thousand at a time (an export of a million
  // rows in flat memory); without, each result comes whole (a bench reads a row or a few, and
  // saves the cursor's statements).
  explicit LineSession(std::string connection, bool streams = true);
  virtual ~LineSession();
  LineSession(const LineSession&) = delete;
  LineSession& operator=(const LineSession&) = delete;

  // Connects when not connected. With `update`, a line without tables (or with older ones) gets
  // them brought up to date; without, that is reported and nothing is changed (the readers:
  // Read, NextIdentifier). The counter is seeded only on purpose (LineCounter::Seed), so that no
  // identifier below those in use is handed out. Each returns empty on success, else why not.
  std::string Connect(bool update = true);
  // The schema version found (0 before a successful Connect).
  int schema_version() const;
  // Lets this connection make the line's tables on a server without them: line init and line
  // recover only. Everyone else finds such a server an error, never a new line.
  void AllowCreation();
  // False when the last connection could not reach the server at all (rather than finding it
  // wrong).
  bool reached() const;
  // What the last failure means, in the operator's words (for a row, a tile, the page): "the
  // line's server cannot be reached", "the line's server did not answer in time" (its statement
  // or lock time-out, a deadlock), else "the line's database refused it". The driver's own words,
  // which may name the server and its port, belong in the event log.
  std::string LastFailureWords() const;
  // Whether the last call failed on the server's side (it could not be reached, did not answer
  // in time, refused a statement) rather than for what the line's tables say (a halt, a counter
  // used up): what its words (LastFailureWords) describe.
  bool FailedOnServer() const;

 protected:
  // For the rooms: each call takes the session (Enter) and connects (ConnectLocked) first, and
  // gives the connection up (Disconnect) after a statement that failed. A call that waited for
  // the session while the call before it waited for the server until it gave up (a lock held
  // elsewhere, the server's statement time-out) is not asked of the server again: it fails at
  // once in the same words, so that the ports of a bench wait once between them, not one after
  // another. For the watch's bound after a call was cut for the server's silence (a network
  // that drops the traffic), a connection is given only a moment (Connection::kProbeSeconds):
  // a stall holds a round once, and a network that is back is used at once.
  std::unique_lock<std::mutex> Enter();
  std::string ConnectLocked(bool update = true);
  void Disconnect();

  mutable std::mutex mutex_;
  std::unique_ptr<line::Connection> h_;  // under mutex_

 private:
  std::string connection_;
  bool streams_;
  int schema_version_ = 0;    // under mutex_
  bool may_create_ = false;   // AllowCreation; under mutex_
  bool reached_ = true;       // under mutex_
  std::string last_state_;    // of the connection given up last (Disconnect); under mutex_
  // When the call being made asked for the session, and when a call last gave up waiting for
  // the server; under mutex_.
  std::chrono::steady_clock::time_point asked_{};
  std::optional<std::chrono::steady_clock::time_point> out_of_time_at_;
  bool failed_on_server_ = false;  // by the call made last (FailedOnServer); under mutex_
  // When a call was last cut for the server's silence, and when a connection tried soon after
  // failed; under mutex_.
  std::optional<std::chrono::steady_clock::time_point> stalled_at_;
  std::optional<std::chrono::steady_clock::time_point> probe_failed_at_;
};

}  // namespace quellmark

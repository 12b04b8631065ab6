// The connection every room of the line's database works on: one ODBC connection to the line's
// server, made when a call needs it and given up when a call fails (the next call connects
// again), under one lock that every room's call holds from connecting to its last statement.
// Each room (LineCounter, LineJobRows, LineStations, LineOrders, LineRecovery) is a view of the
// same session; LineDatabase is all of them at once.
#pragma once

#include <memory>
#include <mutex>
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

 protected:
  // For the rooms, with `mutex_` held: connects when not connected (Connect), and gives the
  // connection up after a call that failed.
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
};

}  // namespace quellmark

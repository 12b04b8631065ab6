// The watch over one connection's calls into the driver: a network that drops the traffic says
// nothing, and a call would wait for ever. On Linux it knows the sockets the driver opened for
// the connection and shuts them when a call has waited its bound for the server: the call then
// fails, the line counts as unreachable and is connected to anew. Elsewhere it only notes the
// calls. Its thread and the connection's caller share the sockets, `busy`, `deadline` and
// `stalled`, under its own lock. Internal to record/line/.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quellmark::line {

class StallWatch {
 public:
  // Finds the connection's sockets with `sockets` when a call is to be cut (while connecting:
  // the sockets opened since), cutting a call after `seconds`; Keep names them once known.
  StallWatch(std::function<std::vector<int>()> sockets, int seconds);
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // The connection's sockets from now on.
  void Keep(std::vector<int> sockets);
  // How long a call may wait from the next one on; how long the one cut last could.
  void Bound(int seconds);
  int seconds() const;
  // Around each call that may wait for the server.
  void Arm();
  void Disarm();
  // Whether a call was cut: the connection is useless from then on.
  bool stalled() const;

  // The sockets this process has open; the connection's are those that appear while it connects
  // (another connection made at the same moment by another thread may be taken along: it would
  // be cut with this one, and connected to anew). Empty where the system does not tell.
  static std::set<int> OpenSockets();

 private:
  void Run();

  mutable std::mutex mutex_;
  int seconds_;
  std::function<std::vector<int>()> find_;  // until Keep
  std::vector<int> sockets_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool stopping_ = false;
  bool stalled_ = false;
  std::chrono::steady_clock::time_point deadline_{};
  std::thread thread_;  // last: it starts once everything above is made
};

}  // namespace quellmark::line

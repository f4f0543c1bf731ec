// The clients that wait for a server, and a watch on the one it serves.
// A thread of the queue's own accepts every connection as it comes, so
// that the system's listen queue never fills (a connect flood from one host
// would have its SYNs dropped for everyone), and keeps the waiting ones in a
// bounded queue, fair by address: one address holds at most
// PLACES_PER_ADDRESS places, and the server takes the next client from the
// address it served longest ago. While a client waits, the same thread,
// woken each `wake_ms` (settings/timing.h), watches the connection being
// served: one whose phase has stood still for `queued_quiet_ms`, or that
// has run `connection_ms`, is shut down, so the client behind it is served
// in its turn. Where no thread can be started, the server accepts from the
// listener itself, as before, and nothing is watched.
// Thread-safe: the serving worker and the queue's thread share it under
// its lock.
#ifndef THROVA_NET_CLIENT_QUEUE_H
#define THROVA_NET_CLIENT_QUEUE_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/event.h"
#include "platform/outcome.h"
#include "platform/platform.h"
#include "settings/timing.h"

namespace throva {

constexpr int QUEUE_PLACES = 32;
constexpr int PLACES_PER_ADDRESS = 4;

class ClientQueue {
 public:
  // Starts the queue on `listener` (a listening socket that outlives it).
  ClientQueue(SocketHandle listener, const Timing& timing);
  // Stops its thread (within a wake) and closes the clients still waiting.
  ~ClientQueue();
  ClientQueue(const ClientQueue&) = delete;
  ClientQueue& operator=(const ClientQueue&) = delete;

  // Waits up to `wait_ms` for the next client and hands it over, its
  // buffers sized and `timing.silence_ms` its silence limit: Moved
  // with the connection and the peer's address; Short when none came in
  // time; Short with "accept()" as its call and the code when an accept
  // failed (the queue pauses before it tries again); Failed ("select()")
  // when the wait for connections failed and no client can come any more.
  Outcome take(int64_t wait_ms, SocketHandle* connection, uint32_t* peer_address);

  // Whether its thread accepts (else take() accepts from the listener).
  bool threaded() const { return threaded_; }
  // Whether a client waits for its turn.
  bool waiting();
  // How many clients wait from `address`.
  int waiting_from(uint32_t address);

  // The worker serves `connection` from now on, until served(), which
  // comes before the connection is closed.
  void serving(SocketHandle connection);
  void served();

  // A phase of the served connection begins whose progress (bytes or
  // datagrams so far) `progress` tells; it is called from the queue's
  // thread until phase_ends(). It counts as standing still only
  // `grace_ms` after its start (a UDP phase's datagrams may all be
  // lost on their way: the count request comes after the phase's length).
  void phase_begins(std::function<int64_t()> progress, int64_t grace_ms);
  // A phase that ends by itself in its own time (a UDP sending phase): it
  // is not cut short for the connection's time.
  void sealed_phase_begins();
  void phase_ends();

  // How the served connection's step that ended `seen` ended: the watch's
  // QuietPhase or RanLong where it shut the connection down and the step
  // did not complete, else `seen`.
  Outcome why_ended(const Outcome& seen);

 private:
  struct Waiting {
    SocketHandle connection;
    uint32_t address;
  };
  static void run(void* queue);
  void accept_waiting();
  void admit(SocketHandle connection, uint32_t address);
  void watch();
  int64_t last_served(uint32_t address) const;

  SocketHandle listener_;
  const Timing timing_;
  bool threaded_ = false;
  Event stopped_;

  std::mutex lock_;
  std::condition_variable arrived_;
  bool stop_ = false;
  Outcome failure_;  // an accept's failure not yet handed over, or the wait's
  bool failure_ready_ = false;
  bool wait_failed_ = false;
  std::vector<Waiting> waiting_;  // in the order they came
  // The addresses served last and when (a count of turns), for fairness.
  std::vector<std::pair<uint32_t, int64_t>> served_turns_;
  int64_t turns_ = 0;

  // The connection being served and the watch on it.
  SocketHandle served_ = INVALID_SOCKET_HANDLE;
  int64_t served_since_ = 0;  // counter readings
  enum class Watched { Between, Phase, Sealed } watched_ = Watched::Between;
  std::function<int64_t()> progress_;
  int64_t last_progress_ = 0;
  int64_t still_since_ = 0;  // when the progress last moved, or the grace ends
  Ending gave_up_ = Ending::Moved;
};

// why_ended() of a queue that may be absent (a connection served alone).
inline Outcome why_ended(ClientQueue* queue, const Outcome& seen) {
  return queue != nullptr ? queue->why_ended(seen) : seen;
}

}  // namespace throva

#endif

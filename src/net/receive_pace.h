// A receiver's pace on a fast path: after each receive, whether to wait on
// the socket for the next arrival or to pause briefly and then take what
// came meanwhile without waiting. A receiver asleep on its socket is woken
// by each arrival, and where both ends share a host (loopback, a veth pair
// between namespaces) the sender's CPU runs that wake-up: at hundreds of
// MB/s, a sixth of its time. Paced, no one waits on the socket while data
// flows fast, so arrivals wake no one; the receiver's own timer wakes it,
// on its own CPU. The pause is the time the last receive's rate takes to
// bring PACE_BYTES, a small part of what the socket's buffer holds; where
// that is longer than PACE_LONGEST_NS (a slower path, on which a wake per
// arrival costs little) or nothing came, the receiver waits on the socket
// again, so it costs nothing where no data flows; where it is shorter than
// PACE_SHORTEST_NS, it reads again at once. A ReceivePace belongs to the
// one thread that receives.
#ifndef THROVA_NET_RECEIVE_PACE_H
#define THROVA_NET_RECEIVE_PACE_H

#include <cstdint>

namespace throva {

constexpr int64_t PACE_BYTES = 16384;
constexpr int64_t PACE_LONGEST_NS = 100000;
constexpr int64_t PACE_SHORTEST_NS = 5000;

// What a receiver does before its next receive: wait on the socket, or
// take what has come after a pause of `pause_ns` (0: at once).
struct PaceStep {
  bool wait = true;
  int64_t pause_ns = 0;
};

// The step after a receive that took `bytes` (0: nothing had come) in the
// `elapsed_ns` since the receive before it returned.
PaceStep pace_after(int64_t bytes, int64_t elapsed_ns);

// pace_after on the counter's readings.
class ReceivePace {
 public:
  ReceivePace();
  // After a receive that took `bytes`, returned by counter reading `now`
  // (0: none could be made, the receiver waits).
  PaceStep after(int64_t bytes, int64_t now);

 private:
  int64_t frequency_ = 0;  // counter ticks per second; 0: unknown, always wait
  int64_t last_ = 0;       // the reading when the last receive returned
};

}  // namespace throva

#endif

// Giving up on a peer: the one place for when a connection is given up and
// how. Every wait on a peer asks a PhaseWatch. A timed phase's watch holds
// the phase's end (its timed length from its mark), its cut-off (the
// overrun later) and one silence clock in milliseconds, restarted whenever
// the peer moves something; while it lives the connection's blocked calls
// wake every `wake_ms` to look at them. A wait that is no timed phase (a
// control message, a phase's first bytes) has a watch with a bound alone:
// the peer is silent once it passes, whatever trickles in meanwhile. A
// connection given up on, silent or past its cut-off, is shut down, so
// that whatever the role does next on it ends at once. The bounds are the
// Timing's (settings/timing.h). Used by the transfers (net/transfer), the
// TCP block phases and the delivery wait (tcp/), the server's command loop
// (role/serve_loop) and the UDP client. A watch belongs to the one thread
// that waits on its connection; the free functions touch only the socket
// handed to them.
//
// When a peer is given up on (the bounds of settings/timing.h):
// - a timed phase (the TCP block loops and their wait for acknowledgements):
//   silent for `silence_ms` with nothing moved (PeerSilent), or past its
//   cut-off, `phase_ms` and `overrun_ms` after its mark (PastDeadline);
// - a phase's first bytes: `silence_ms` after they were asked for;
// - a control message between phases: `silence_ms` after the wait began,
//   however its bytes trickle in, or `queued_idle_ms` while a client waits
//   (GivenUp); one that is part of an open phase (the UDP count request):
//   that phase's cut-off, from the same mark;
// - a UDP client's phase that ran past the same cut-off is said cut off;
// - while a client waits, the served connection's phase standing still or
//   the connection's time is the client queue's watch (net/client_queue).
#ifndef THROVA_NET_DEADLINE_H
#define THROVA_NET_DEADLINE_H

#include <cstdint>
#include <functional>

#include "measure/interval_clock.h"
#include "measure/phase_moment.h"
#include "platform/outcome.h"
#include "platform/platform.h"
#include "settings/timing.h"

namespace throva {

// A counter reading (platform/counter.h) no clock ever passes: no cut-off.
constexpr int64_t NO_DEADLINE = INT64_MAX;

// The counter reading at which a phase that began at `mark` (a counter
// reading) is cut off: its timed length and its overrun later. NO_DEADLINE
// when the counter cannot say.
int64_t phase_cut_off(int64_t mark, const Timing& timing);

// Whether a phase that has run `elapsed` (in 1/1024 s from its mark; -1:
// unknown, never) ran past its cut-off.
bool ran_past_cut_off(int32_t elapsed, const Timing& timing);

// Puts a connection's blocked sends and receives on its silence limit: a
// call that waits `silence_ms` with nothing moving ends PeerSilent.
// Returns 0 or -1.
int keep_silence_limit(SocketHandle s, int64_t silence_ms);

// Shuts the connection down and returns `ending` (PeerSilent, PastDeadline
// or GivenUp): the one way a wait ends a connection it gives up on.
Outcome end_connection(SocketHandle s, Ending ending);

// The bound of a wait that is no timed phase: it began at `since`, and the
// peer is given up on as silent at `until` (counter readings; NO_DEADLINE
// when the counter cannot say), `ms` after `since`; the wait looks every
// `wake_ms`.
struct WaitBound {
  int64_t since;
  int64_t until;
  int64_t ms;
  int64_t wake_ms;
};

// A wait from now that lasts `ms`, waking every `timing.wake_ms`.
WaitBound wait_for(int64_t ms, const Timing& timing);

// A wait from now that lasts until the cut-off of the phase that began at
// `mark` (a counter reading): a message that is part of an open phase.
WaitBound wait_until_cut_off(int64_t mark, const Timing& timing);

class PhaseWatch {
 public:
  // The watch on a timed phase of connection `s` that began at `clock`'s
  // mark: its end `timing.phase_ms` after the mark, its cut-off
  // `timing.overrun_ms` after that, and `timing.silence_ms` of silence.
  // The connection's blocked calls wake every `timing.wake_ms` until the
  // watch ends, and are put back on the silence limit then. Where the
  // counter cannot say, there is no cut-off and the connection stays on its
  // silence limit (its calls end PeerSilent by themselves).
  PhaseWatch(SocketHandle s, const IntervalClock& clock, const Timing& timing);
  // The watch on a wait of connection `s` within `bound`; the connection's
  // calls keep their silence limit.
  PhaseWatch(SocketHandle s, const WaitBound& bound);
  ~PhaseWatch();
  PhaseWatch(const PhaseWatch&) = delete;
  PhaseWatch& operator=(const PhaseWatch&) = delete;

  // Whether the connection's blocked calls wake to look at the watch (a
  // call that comes back PeerSilent is then a wake, for after_wake).
  bool wakes() const { return wakes_; }
  // Whether the counter can say how long the watch has lasted.
  bool timed() const { return frequency_ > 0; }
  // Whether a timed phase's own end has come (measure/phase_moment).
  bool over() const { return end_.over(); }
  // Whether the phase is past its cut-off: one look at the coarse clock
  // where it runs (a look per block), or a counter reading.
  bool past_cut_off() const;
  // The same from a counter reading now (a look after a partial transfer).
  bool past_cut_off_now() const;

  // The peer moved something: a phase's silence is counted from the next
  // look on (a wait's bound is not moved).
  void heard() { silent_since_ = restarts_ ? UNHEARD : silent_since_; }

  // After a call on the woken connection came back with nothing moved (a
  // wake, `wake_ms` of silence): moved(0) to call again; or the connection
  // given up on, shut down: PastDeadline past the cut-off (looked at first),
  // PeerSilent once the silence has lasted its limit.
  Outcome after_wake();
  // The same look at `now` (a counter reading), for a wait that looks
  // without a wake: its silence counted from `now` where the peer has just
  // been heard.
  Outcome look_at(int64_t now);

  // Waits until the connection is readable, a look each wake: moved(0)
  // then, or when the wait itself fails (the receive that follows meets the
  // same fault); else as look_at, or GivenUp (the connection shut down)
  // when `give_way()` says so at a look (a client waits for the server).
  Outcome until_readable(const std::function<bool()>& give_way = nullptr);
  // Whether the wait has lasted `ms` from its start (for a timed phase, its
  // mark).
  bool waited(int64_t ms) const;
  int64_t wake_ms() const { return wake_ms_; }

  // Gives up on the peer: end_connection.
  Outcome give_up(Ending ending) const { return end_connection(socket_, ending); }

 private:
  static constexpr int64_t UNHEARD = INT64_MIN;
  SocketHandle socket_;
  int64_t frequency_ = 0;  // counter ticks a second; 0: the counter cannot say
  int64_t since_ = 0;      // the phase's mark, or the wait's start
  PhaseMoment end_;
  int64_t cut_off_ = NO_DEADLINE;
  int64_t silence_ms_;
  int64_t silence_ticks_ = 0;
  int64_t silent_since_ = UNHEARD;  // the silence's start; UNHEARD: not yet looked at
  bool restarts_;                   // whether the peer's moves restart the silence
  int64_t wake_ms_;
  bool wakes_ = false;
  bool coarse_ = false;  // the coarse clock runs; else each look reads the counter
};

}  // namespace throva

#endif

// A TCP receive phase's low mark for its bulk: a blocked receive waits for
// BULK_LOW_MARK bytes instead of the first, so that a receiver of small
// blocks is woken once for many of them. The bytes it leaves unread meanwhile
// narrow the window it offers, so the mark is raised only while the path
// keeps few bytes in flight (low_mark_keeps_window, with the rate since the
// last look and the socket's smallest round trip). The first look comes a
// quarter second into the phase, and only a path whose round trip is short
// (FIRST_LOOK_RTT_US: fifty round trips by then, past the sender's slow
// start) can have the mark then; each look after it comes a second after
// the one before. Nothing in the bytes tells that the phase's end is near
// (only the marked block's first byte says it has come), so the mark holds
// only until LOW_MARK_MARGIN_MS before the phase's timed length has run
// from the clock's mark, and is put back to 1 then, or when the phase ends.
// The rule raises it only where the mark fills at least four times a
// second, so a receive waiting for it at that point returns, and puts it
// back, within a quarter second, before the sender's end. A marked block
// that comes sooner (a sender held up, or cut short) waits at most for the
// connection's next wake. A BulkLowMark belongs to the thread of its phase
// and touches only its socket.
#ifndef THROVA_TCP_BULK_LOW_MARK_H
#define THROVA_TCP_BULK_LOW_MARK_H

#include <cstdint>

#include "measure/interval_clock.h"
#include "measure/phase_moment.h"
#include "platform/platform.h"
#include "settings/timing.h"

namespace throva {

constexpr int BULK_LOW_MARK = 32768;
constexpr int64_t LOW_MARK_MARGIN_MS = 500;
constexpr int64_t FIRST_LOOK_MS = 250;
constexpr int64_t FIRST_LOOK_RTT_US = 5000;

// The low mark of one receive phase on `s`, timed from `clock`'s mark; put
// back to 1 when it ends.
class BulkLowMark {
 public:
  BulkLowMark(SocketHandle s, const IntervalClock& clock, const Timing& timing);
  ~BulkLowMark() { lower(); }
  BulkLowMark(const BulkLowMark&) = delete;
  BulkLowMark& operator=(const BulkLowMark&) = delete;

  // Before each receive, with the phase's bytes so far: one look at the
  // coarse clock, and at each look a reading of the path.
  void look(int64_t received);

 private:
  void lower();
  SocketHandle socket_;
  const IntervalClock& clock_;
  int64_t until_ms_;  // from the clock's mark to the mark's last moment
  PhaseMoment until_;
  PhaseMoment next_look_;
  bool used_;  // a phase long enough for it, and not yet over
  bool raised_ = false;
  int64_t received_before_ = 0;  // the phase's bytes at the last look
  int64_t looked_at_ms_ = 0;     // and its time from the clock's mark (0: none yet)
};

// Whether a receiver may leave a low mark's bytes unread on a path that
// carried `bytes_per_second` with a smallest round trip of `min_rtt_us`:
// the bytes the path keeps in flight and those unread fit well within the
// window its socket buffer offers, and the path fills the mark several
// times a second. Not where either is unknown (0).
bool low_mark_keeps_window(int64_t bytes_per_second, int64_t min_rtt_us);

}  // namespace throva

#endif

// Giving up on a peer: the one place for when a connection is given up and
// how. A connected socket's blocked calls wait at most its silence limit
// (settings/timing.h; the platform turns such a time-out into PeerSilent).
// A timed phase has a cut-off, its length and overrun from its start; its
// loops wait on a connection woken every WAKE_SECONDS, look at the cut-off
// on each wake and count the silence in wakes in a row. A connection given
// up on, silent or past its cut-off, is shut down, so that whatever the
// role does next on it ends at once. Used by the block transfer loop
// (net/transfer), the TCP block phases and the delivery wait (tcp/).
// No state of its own; each call touches only the socket handed to it.
#ifndef THROVA_NET_DEADLINE_H
#define THROVA_NET_DEADLINE_H

#include <cstdint>

#include "platform/outcome.h"
#include "platform/platform.h"
#include "settings/timing.h"

// A counter reading (platform/counter.h) no clock ever passes: no cut-off.
constexpr int64_t NO_DEADLINE = INT64_MAX;

// The counter reading at which a phase that began at `start` (a counter
// reading) is cut off: its timed length and its overrun later. NO_DEADLINE
// when the counter cannot say.
int64_t phase_cut_off(int64_t start, const Timing& timing);

// Whether the counter now reads past `deadline`; false for NO_DEADLINE.
bool past_deadline(int64_t deadline);

// The same look for a caller that has just read the counter: whether `now`
// is past `deadline`; false for NO_DEADLINE.
inline bool past_deadline_at(int64_t deadline, int64_t now) {
  return deadline != NO_DEADLINE && now > deadline;
}

// Puts a connection's blocked sends and receives on its silence limit: a
// call that waits `silence_ms` with nothing moving ends PeerSilent.
// Returns 0 or -1.
int keep_silence_limit(SocketHandle s, int64_t silence_ms);

// Puts a connection's blocked sends and receives on a wake every
// WAKE_SECONDS (keep_silence_limit puts them back). Returns 0 or -1.
constexpr int WAKE_SECONDS = 1;
int wake_each_second(SocketHandle s);

// Shuts the connection down and returns `ending` (PeerSilent, PastDeadline
// or GivenUp): the one way a loop, or a phase's own look at its limits,
// ends a connection it gives up on.
Outcome end_connection(SocketHandle s, Ending ending);

// After a call on a connection woken each second came back with nothing
// moved (PeerSilent): moved(0) to call again, with `*quiet_wakes` (the
// wakes in a row) counted up; or the connection given up on, shut down:
// PastDeadline past `deadline` (looked at first), PeerSilent once the
// wakes have lasted `silence_ms`.
Outcome after_quiet_wake(SocketHandle s, int64_t deadline, int64_t silence_ms, int* quiet_wakes);

// Whether a peer silent since `since` (a counter reading of `frequency`
// ticks a second) has been silent longer than `silence_ms` at `now`.
inline bool silent_too_long(int64_t since, int64_t now, int64_t frequency, int64_t silence_ms) {
  return now - since > frequency * silence_ms / 1000;
}

#endif

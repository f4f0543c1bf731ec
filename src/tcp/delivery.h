// What a TCP sending phase delivered, and over what time. A sender's socket
// takes up to its buffer's worth (256 KiB on Linux) more than the path has
// carried, so the bytes handed to it overstate the rate on a slow path; and
// a client that asks for the server's blocks while its own still wait in
// its socket would start the server's phase a whole queue late. Both ask
// the socket what its peer has acknowledged (platform's
// read_unacknowledged_bytes). A phase's stop is the moment its send loop
// ends: the first return from a send after the phase's end. Acknowledgements
// are the sender's view of the peer's arrivals, a round trip late: a
// sending figure's interval runs from the phase's first acknowledgement to
// its last, as the receiver's runs from its first arrival to its last. Any
// thread; each call touches only the socket handed to it, and prints
// nothing.
#ifndef THROVA_TCP_DELIVERY_H
#define THROVA_TCP_DELIVERY_H

#include <cstdint>

#include "net/deadline.h"
#include "platform/outcome.h"
#include "platform/platform.h"
#include "tcp/window_limit.h"

namespace throva {

// The bytes of a phase that handed `handed_over` bytes to its socket which
// the peer has acknowledged, when `unacknowledged` bytes are outstanding on
// the socket: every outstanding byte is taken as the phase's (bytes from
// before the phase are acknowledged first), so the result is 0 to
// `handed_over`.
int64_t delivered_of_phase(int64_t handed_over, int64_t unacknowledged);

// delivered_of_phase asked of the socket now; `handed_over` where the
// system does not tell (*known is then false).
int64_t delivered_bytes(SocketHandle s, int64_t handed_over, bool* known);

// The interval of a sending phase that began at `start` (a counter
// reading) and whose every byte the peer had acknowledged at `now`, with
// `path` read then, in ticks of the counter at `frequency`: from its first
// acknowledgement, one smallest round trip (`path`'s min_rtt_us) after the
// start, to its last, `path`'s last_ack_age_us before `now`. The whole of
// start to now where the reading does not tell, or leaves nothing.
int64_t acknowledged_ticks(int64_t start, int64_t now, int64_t frequency,
                           const TcpPathReading& path);

// How often wait_until_delivered looks at the socket.
constexpr long DELIVERY_CHECK_MS = 2;

// Waits until the peer has acknowledged everything handed to `s`, looking
// every DELIVERY_CHECK_MS, under the sending phase's `watch`: each byte
// acknowledged is the peer heard. Moved then, or at once where the system
// (or the clock) does not tell; PeerSilent when the watch's silence limit
// passes without a byte acknowledged, or PastDeadline past its cut-off
// (the connection is then shut down, as for any silent peer); Failed
// ("send()") when the connection breaks (a reset); PeerClosed when another
// thread shut it down (the server's queue, for a waiting client).
Outcome wait_until_delivered(SocketHandle s, PhaseWatch* watch);

// A sending phase's peer kept it waiting when the phase stopped more than a
// second past its timed length (`elapsed` in 1/1024 s, `timed_ms`)
// and, where the socket tells (`peer_window_us` at least 0), the peer's
// receive window held the phase for more than a second: a slow path makes a
// send wait past the phase's end too, for at most one block, but with the
// window open. Returns the seconds to show, the window's where it is known,
// else the overrun; or 0 when the phase was not kept waiting.
double peer_wait_seconds(int32_t elapsed, int64_t timed_ms, int64_t peer_window_us);

// The time the peer's receive window held the phase since `watch` began,
// in microseconds, or -1 where the system does not tell.
int64_t peer_window_us(SocketHandle s, const WindowWatch& watch);

}  // namespace throva

#endif

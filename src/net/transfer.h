// Moving bytes: the one-call control-message transfers and the loop that
// moves one whole test block. Each returns how it ended and prints nothing.
// They touch only the socket and buffer handed to them, so each thread may
// use them on its own sockets.
#ifndef THROVA_NET_TRANSFER_H
#define THROVA_NET_TRANSFER_H

#include <cstdint>

#include "net/carry_over.h"
#include "net/client_queue.h"
#include "net/control_message.h"
#include "net/deadline.h"
#include "platform/outcome.h"
#include "platform/platform.h"

namespace throva {

// A connection whose peer stays silent past its silence limit, or whose
// phase runs past its cut-off, is given up on as its watch (net/deadline.h)
// says: the socket shut down, the call ending PeerSilent or PastDeadline.

// Sends `length` bytes of `data` in one send call: Moved if all went out,
// Short if fewer did, Failed ("send()") on an error, or PeerSilent.
Outcome send_once(SocketHandle s, const char* data, int length);

// Sends a whole control message with one call, encoded on the way (as
// send_once).
Outcome send_message(SocketHandle s, uint32_t command, uint32_t value);

// Receives a whole control message, however many pieces it arrives in (TCP
// is a stream: a message sent right after a block may be split at a
// segment's end), and decodes it: Moved; or a quiet end (PeerClosed, or a
// Failed with no call to name: a failed control receive prints nothing)
// when the peer closed or a call failed before it was complete; or
// PeerSilent (each wait for the next piece has the whole silence limit).
// With a `carry` (net/carry_over.h), the bytes it holds come first.
Outcome recv_message(SocketHandle s, ControlMessage* message, CarryOver* carry = nullptr);

// How long the wait for one whole control message may last, however the
// bytes trickle in: until its `bound` (net/deadline.h; past it PeerSilent,
// the connection shut down). With a `queue` (the server's), a wait that
// has lasted `queued_idle_ms` while a client waits in it ends GivenUp, the
// connection shut down: an idle connection does not hold the server from
// the next.
struct MessageWait {
  // A wait of `seconds` from now (a client's for its server's reply),
  // looking each second.
  explicit MessageWait(int seconds);
  explicit MessageWait(const WaitBound& wait_bound, ClientQueue* waiting = nullptr,
                       int64_t idle_ms = 0)
      : bound(wait_bound), queue(waiting), queued_idle_ms(idle_ms) {}
  WaitBound bound;
  ClientQueue* queue;
  int64_t queued_idle_ms;
};

// recv_message under such a bound: the wait looks at its watch and the
// queue each wake while nothing arrives. A message the `carry` holds whole
// needs no wait at all.
Outcome recv_message_within(SocketHandle s, ControlMessage* message, const MessageWait& wait,
                            CarryOver* carry = nullptr);

// The block transfer loop: moves `size` bytes between the socket and the
// start of `buffer` with as many calls as it takes (size must be 1 to
// TEST_BUFFER_SIZE). Moved when the block moved whole; else PeerClosed,
// Failed ("recv()" or "send()"), PeerSilent, or PastDeadline.
//
// With a `watch` (net/deadline.h) whose connection wakes, each wake with
// nothing moved asks the watch whether to give up (the peer silent for its
// limit, or the phase past its cut-off), each move tells it the peer was
// heard, and a call that moved only part of what was left is followed by a
// look at the cut-off: a peer that trickles a few bytes now and then cannot
// stretch one block for ever, nor a peer sending nothing hold a call past
// the cut-off. Whole blocks never look at the clock.
Outcome receive_block(SocketHandle s, char* buffer, int size, PhaseWatch* watch = nullptr);
Outcome send_block(SocketHandle s, const char* buffer, int size, PhaseWatch* watch = nullptr);

// A receive that takes what has arrived: the bytes `carry` holds, if any
// (no call), else one receive call of up to `room` bytes (1 or more) into
// `buffer`, waiting as the block transfer loop does under its `watch`.
// Moved with the count (at least one byte); else PeerClosed, Failed
// ("recv()"), PeerSilent, or PastDeadline.
Outcome receive_arrived(SocketHandle s, CarryOver* carry, char* buffer, int room,
                        PhaseWatch* watch = nullptr);

}  // namespace throva

#endif

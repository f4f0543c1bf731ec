// Moving bytes: the one-call control-message transfers and the loop that
// moves one whole test block. Each returns how it ended and prints nothing.
// They touch only the socket and buffer handed to them, so each thread may
// use them on its own sockets.
#ifndef THROVA_NET_TRANSFER_H
#define THROVA_NET_TRANSFER_H

#include <cstdint>

#include "net/control_message.h"
#include "platform/outcome.h"
#include "platform/platform.h"

// A connection whose peer stays silent past its silence limit ends as if
// the peer had closed it: the socket is shut down, so that whatever the
// role does next on it ends at once, and the call ends PeerSilent.

// Sends `length` bytes of `data` in one send call: Moved if all went out,
// Short if fewer did, Failed ("send()") on an error, or PeerSilent.
Outcome send_once(SocketHandle s, const char* data, int length);

// Receives into `buffer` with one receive call: Moved if exactly `length`
// bytes arrived, PeerSilent, or else a quiet end (Short, PeerClosed, or a
// Failed with no call to name: a failed control receive prints nothing).
Outcome recv_once(SocketHandle s, char* buffer, int length);

// The same for a whole control message, encoded or decoded on the way.
Outcome send_message(SocketHandle s, uint32_t command, uint32_t value);
Outcome recv_message(SocketHandle s, ControlMessage* message);

// The block transfer loop: moves `size` bytes between the socket and the
// start of `buffer` with as many calls as it takes (size must be 1 to
// TEST_BUFFER_SIZE). Moved when the block moved whole; else PeerClosed,
// Failed ("recv()" or "send()"), PeerSilent, or PastDeadline.
//
// With a `deadline` (a counter reading, platform/counter.h), a call that
// moved only part of what was left is followed by a look at the clock, and
// past the deadline the loop ends PastDeadline instead of going on: a peer
// that trickles a few bytes now and then cannot stretch one block for
// ever. Whole blocks never look at the clock.
constexpr int64_t NO_DEADLINE = INT64_MAX;
bool past_deadline(int64_t deadline);  // false for NO_DEADLINE
Outcome receive_block(SocketHandle s, char* buffer, int size, int64_t deadline = NO_DEADLINE);
Outcome send_block(SocketHandle s, const char* buffer, int size, int64_t deadline = NO_DEADLINE);

#endif

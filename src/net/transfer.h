// Moving bytes: the one-call control-message transfers and the loop that
// moves one whole test block. They touch only the socket and buffer handed
// to them, so each thread may use them on its own sockets.
#ifndef THROVA_NET_TRANSFER_H
#define THROVA_NET_TRANSFER_H

#include <cstdint>

#include "net/control_message.h"
#include "platform/platform.h"

// A connection whose peer stays silent past peer_silence_seconds (see
// net/sockets.h) ends as if the peer had closed it: one line says so, the
// socket is shut down, and the call returns what a closed peer gives.

// Sends `length` bytes of `data` in one send call. Returns 0 if all went
// out, 1 if fewer did, -1 on a send error (reported as "send()").
int send_once(SocketHandle s, const char* data, int length);

// Receives into `buffer` with one receive call. Returns 0 if exactly
// `length` bytes arrived, 1 otherwise (a short read, a closed peer or a
// failed call). Reports nothing.
int recv_once(SocketHandle s, char* buffer, int length);

// Sends a whole control message with one call, encoded on the way (as
// send_once).
int send_message(SocketHandle s, uint32_t command, uint32_t value);

// Receives a whole control message, however many pieces it arrives in (TCP
// is a stream: a message sent right after a block may be split at a
// segment's end), and decodes it. Returns 0, or 1 when the peer closed,
// a call failed (neither reported) or the peer went silent before the
// message was complete.
int recv_message(SocketHandle s, ControlMessage* message);

// The block transfer loop: moves `size` bytes between the socket and the
// start of `buffer` with as many calls as it takes (size must be 1 to
// TEST_BUFFER_SIZE). Returns the result of the last call: positive when the
// block moved whole, 0 when the peer closed (receive), negative after a
// failed call (reported with "recv()" or "send()"). A send loop returns 0
// only when the peer went silent. (Datagrams: net/datagram_send.h.)
//
// With a `deadline` (a counter reading, platform/counter.h), a call that
// moved only part of what was left is followed by a look at the clock, and
// past the deadline the loop returns PAST_DEADLINE instead of going on: a
// peer that trickles a few bytes now and then cannot stretch one block for
// ever. Whole blocks never look at the clock.
//
// A loop given a deadline expects the socket's blocked calls to wake every
// WAKE_SECONDS (wake_each_second) rather than after the silence limit: each
// wake with nothing moved looks at the deadline too, and the silence limit
// is counted in wakes in a row, so that a peer sending nothing for a while
// cannot hold a call past the deadline either.
constexpr int64_t NO_DEADLINE = INT64_MAX;
constexpr long PAST_DEADLINE = -4;
bool past_deadline(int64_t deadline);  // false for NO_DEADLINE
long receive_block(SocketHandle s, char* buffer, int size, int64_t deadline = NO_DEADLINE);
long send_block(SocketHandle s, const char* buffer, int size, int64_t deadline = NO_DEADLINE);

// Puts a connection's blocked sends and receives on a wake every
// WAKE_SECONDS, and back on the silence limit. Return 0 or -1.
constexpr int WAKE_SECONDS = 1;
int wake_each_second(SocketHandle s);
int wake_at_silence_limit(SocketHandle s);

#endif

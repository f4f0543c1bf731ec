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
// peer_went_silent does that for a wait of the caller's own: it prints the
// line, shuts `s` down and returns 0.
long peer_went_silent(SocketHandle s);

// Sends `length` bytes of `data` in one send call. Returns 0 if all went
// out, 1 if fewer did, -1 on a send error (reported as "send()").
int send_once(SocketHandle s, const char* data, int length);

// Receives into `buffer` with one receive call. Returns 0 if exactly
// `length` bytes arrived, 1 otherwise (a short read, a closed peer or a
// failed call). Reports nothing.
int recv_once(SocketHandle s, char* buffer, int length);

// The same for a whole control message, encoded or decoded on the way.
int send_message(SocketHandle s, uint32_t command, uint32_t value);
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
constexpr int64_t NO_DEADLINE = INT64_MAX;
constexpr long PAST_DEADLINE = -4;
bool past_deadline(int64_t deadline);  // false for NO_DEADLINE
long receive_block(SocketHandle s, char* buffer, int size, int64_t deadline = NO_DEADLINE);
long send_block(SocketHandle s, const char* buffer, int size, int64_t deadline = NO_DEADLINE);

#endif

// The datagram receiver: the worker udp_receiver_thread owns the process's
// one datagram socket and counts every datagram that reaches it, taking
// many per receive call (coalesced ones too, where the system offers it).
// The socket and the tally are shared with the UDP control server or the
// UDP client in another thread: all of it is atomic, and the counters use
// relaxed ordering (a reset racing an update miscounts at most one call's
// datagrams).
#ifndef THROVA_UDP_DATAGRAM_RECEIVER_H
#define THROVA_UDP_DATAGRAM_RECEIVER_H

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

struct DatagramTally {
  std::atomic<uint32_t> datagrams{0};
  std::atomic<int64_t> bytes{0};
};

extern DatagramTally datagram_tally;

// The worker: binds `udp_socket`, raises `receiver_ready`, then counts for
// ever (or raises `receiver_failed` when its set-up fails).
void udp_receiver_thread();

// The bound datagram socket; INVALID_SOCKET_HANDLE until it is bound, and
// for good when binding failed, so sends through it fail.
extern std::atomic<SocketHandle> udp_socket;

// Waits until the receiver has either bound `udp_socket` (true) or failed
// its set-up (false, already reported), checking every `check_ms`.
bool wait_for_receiver(long check_ms);

void reset_tally();
inline uint32_t tally_datagrams() { return datagram_tally.datagrams.load(std::memory_order_relaxed); }
inline int64_t tally_bytes() { return datagram_tally.bytes.load(std::memory_order_relaxed); }

#endif

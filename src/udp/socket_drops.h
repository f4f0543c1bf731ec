// What a host dropped of its own datagrams in one phase: on receiving,
// from readings of the socket's drop counter (the system counts the
// packets its full receive buffer turned away, over the socket's life, a
// coalesced packet of many datagrams counting once) and of the host's
// reassembly counts; on sending, from the sending interface's drops, and
// whether its queue refused every datagram. Pure; safe from any thread.
#ifndef THROVA_UDP_SOCKET_DROPS_H
#define THROVA_UDP_SOCKET_DROPS_H

#include <cstdint>

#include "platform/platform.h"

namespace throva {

struct SocketDrops {
  int64_t datagrams = 0;   // datagrams dropped (an estimate when `estimated`)
  bool estimated = false;  // the packets dropped held several datagrams each
  double percent = 0;      // of the datagrams that reached the host: received + dropped
};

// The drops of a phase from the counter's reading at its start and at its
// end (it wraps at 2^32) and what the receiver took in the phase: arrivals
// (packets, coalesced or not) and the datagrams they held. Where arrivals
// held several datagrams each, a dropped packet is taken to hold as many
// as the phase's arrivals did on average.
SocketDrops socket_drops(uint32_t counter_at_start, uint32_t counter_at_end, uint32_t arrivals,
                         uint32_t datagrams);

// The datagrams a sending phase lost to this host's own interface, from
// the packets it dropped in the phase and the datagrams the phase handed
// over, each `fragments` IP packets: one lost fragment loses its datagram,
// and a full device drops fragments in runs, so a datagram is taken to
// lose all of them (an estimate, then). At most every datagram; the share
// is of those handed over.
SocketDrops send_drops(uint32_t packets, uint32_t handed_over, int fragments);

// Whether this host's send queue refused every datagram of a sending
// phase, from the datagrams it took (`sent`: none), the times it refused
// (some), and what it held of the socket's when it last refused; and
// where the datagrams' `fragments` (IP packets each) are why, how many:
// a queue that held some of ours while none of ours went whole held
// fragments of the datagram it refused, so it cannot take one whole.
struct QueueRefusal {
  bool every = false;
  int fragments = 0;  // 0: not the fragments, or not known
};
QueueRefusal queue_refusal(uint32_t sent, uint32_t refusals, int64_t queue_held, int fragments);

// The datagrams a receiving phase lost to this host's full reassembly
// buffer, from what the host's reassembly did over the phase (`phase`:
// the counts' growth), each datagram `fragments` fragments: only a
// fragment that arrived and went into no whole datagram can have been
// turned away, so the reassemblies given up count at most as many as
// those (a stale queue of an earlier phase's that a fragment found, or a
// reassembly of another datagram's that failed, does not make a
// datagram of this phase's lost); then a datagram per run of its
// fragments (an estimate), at most the `lost` datagrams that did not
// arrive. The share is of the `sent` ones (0 where that is not known).
// Datagrams of one packet are never reassembled: none.
SocketDrops reassembly_drops(const ReassemblyCounts& phase, int fragments, int64_t lost,
                             uint32_t sent);

}  // namespace throva

#endif

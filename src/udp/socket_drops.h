// What the receiving host's own datagram socket dropped in one phase, from
// readings of its drop counter: the system counts the packets its full
// receive buffer turned away, over the socket's life, a coalesced packet
// of many datagrams counting once. Pure; safe from any thread.
#ifndef THROVA_UDP_SOCKET_DROPS_H
#define THROVA_UDP_SOCKET_DROPS_H

#include <cstdint>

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

#endif

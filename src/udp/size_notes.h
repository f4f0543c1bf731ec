// The notes of the UDP roles' results, from what their phases found: what
// the client found of one block size's two directions and the notes after
// that size's line, and a host drop's note. Plain values and functions of
// them; any thread.
#ifndef THROVA_UDP_SIZE_NOTES_H
#define THROVA_UDP_SIZE_NOTES_H

#include <cstdint>
#include <vector>

#include "report/direction_result.h"
#include "udp/arrival_order.h"
#include "udp/socket_drops.h"

namespace throva {

// What one block size's directions found, for the notes after its line.
struct SizeFindings {
  uint32_t tx_sent = 0, tx_received = 0;  // of a measured Tx
  uint32_t rx_sent = 0, rx_received = 0;  // of a measured Rx
  bool tx_measured = false, rx_measured = false;
  SocketDrops tx_dropped, rx_dropped;  // by this host's interface, its socket
  SocketDrops rx_unassembled;          // by this host's reassembly buffer
  bool tx_refused = false;             // this host's queue refused every Tx datagram
  int refused_fragments = 0;           // each one's fragments, where they were more than it holds
  int fragments = 1, mtu = -1;         // as our datagrams leave towards the server
  int path_mtu = -1;                   // that path's as the system was told, -1: not known
  OrderFigures rx_order;               // of the server's numbered datagrams, of a measured Rx
};

// The note of a host's own drops, of `kind` SendDrops, SocketDrops or
// Reassembly.
ResultNote drops_note(NoteKind kind, const SocketDrops& drops);

// The notes after a size's line, as many as a report keeps: each
// direction's exact loss where its whole number is half a point off or
// more, always, and first; then a Tx that sent nothing, its every datagram
// refused by this host's queue; then datagrams this host dropped itself (in
// its send queue, its receive buffer, its reassembly buffer), those that
// account for most datagrams first, which never give way to the rest: the
// exact loss where the whole number hides less (0.05 points or more), and
// fragmentation where datagrams larger than the path's packets were lost
// (and the path's reported MTU where it is below this host's); last, the
// Rx datagrams' jitter and those out of order or duplicated. An exact
// loss that prints prints first.
std::vector<ResultNote> size_notes(const SizeFindings& found, int32_t size);

}  // namespace throva

#endif

// The timed datagram loop of the UDP benchmark, shared by its client and
// its control server: test datagrams through the receiver's socket to one
// address and port for the phase's length. It returns what happened and
// prints nothing; it touches only the buffer handed to it and times itself
// from the clock it is handed; any thread.
#ifndef THROVA_UDP_DATAGRAM_PHASE_H
#define THROVA_UDP_DATAGRAM_PHASE_H

#include <atomic>
#include <cstdint>

#include "measure/interval_clock.h"
#include "platform/failure_list.h"
#include "platform/platform.h"

namespace throva {

struct DatagramPhase {
  uint32_t sent = 0;             // datagrams the system took
  uint32_t refusals = 0;         // times this host's full send queue made the loop wait
  int64_t queue_held = 0;        // of this socket's, what that queue held when it last refused
  uint32_t interface_drops = 0;  // packets the sending interface dropped meanwhile
  int path_mtu = -1;             // the path's largest packet as told, -1 where not known
  int sending_mtu = -1;          // the largest packet sent (the interface's), -1: not known
  FailureList failures;          // datagrams the system did not take, by error code
};

// Sends datagrams of `size` bytes marked "more" through `socket` to
// address:port (network byte order address, host order port) until
// `phase_ms` after `clock`'s mark (the phase's own end, looked at
// once per batch, so the phase overruns it by at most one batch); then
// waits, up to the phase's length again, until this host has sent on what
// its queue still held, so that the caller's clock stops when the last
// datagram left (on a link slower than the host, the queue empties at the
// link's rate after the loop). The sending interface's drops over the
// phase, the path's MTU and the one the datagrams leave at are read where
// the system tells them. The socket is connected to address:port for the
// phase (it takes datagrams from there only meanwhile) and disconnected
// after it. The datagrams sent so far are stored in
// `progress` (relaxed) after each batch, for a live readout.
DatagramPhase send_timed_datagrams(SocketHandle socket, uint32_t address, uint16_t port,
                                   char* buffer, int32_t size, const IntervalClock& clock,
                                   int64_t phase_ms, std::atomic<uint32_t>& progress);

}  // namespace throva

#endif

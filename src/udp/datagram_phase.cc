// The timed datagram loop.
#include "udp/datagram_phase.h"

#include "measure/phase_moment.h"
#include "net/control_message.h"
#include "net/datagram_send.h"

namespace throva {

namespace {

// Waits until the socket's datagrams have all left this host, a look every
// millisecond, for at most `ms`.
void wait_until_sent_on(SocketHandle socket, int64_t ms) {
  for (int64_t looks = 0; looks < ms; ++looks) {
    int64_t unsent = 0;
    if (read_unsent_datagram_bytes(socket, &unsent) != 0 || unsent == 0) return;
    sleep_ms(1);
  }
}

}  // namespace

DatagramPhase send_timed_datagrams(SocketHandle socket, uint32_t address, uint16_t port,
                                   char* buffer, int32_t size, const IntervalClock& clock,
                                   int64_t phase_ms, std::atomic<uint32_t>& progress) {
  DatagramPhase phase;
  const PhaseMoment end(clock, Milliseconds{phase_ms});
  // For the phase the socket is connected to its one destination, so that
  // no datagram pays for a route lookup of its own; the datagrams on the
  // wire are the same. Meanwhile it takes datagrams from that peer only,
  // and after it from anyone again. Where it cannot be connected, every
  // datagram names its destination. (The destination is the peer's port
  // of our own number: port 0 means ours is one the system chose, which a
  // disconnect would give up, and no datagram goes to port 0 anyway.)
  const bool connected = port != 0 && connect_datagram_socket(socket, address, port) == 0;
  DatagramSender sender(socket, address, port);
  sender.to.connected = connected;
  // A datagram this host's own queue has no room for is refused, not
  // dropped in silence and taken for sent.
  const bool refusals_asked = report_send_queue_refusals(socket, true) == 0;
  uint32_t drops_before = 0, drops_after = 0;
  const bool drops_known = connected && read_send_drops(socket, &drops_before) == 0;
  if (connected) {
    phase.path_mtu = read_path_mtu(socket);
    phase.sending_mtu = read_sending_mtu(socket);
  }
  buffer[0] = MORE_BLOCKS;
  while (!end.over()) {
    phase.sent += send_test_datagrams(&sender, buffer, size);
    progress.store(phase.sent, std::memory_order_relaxed);
  }
  wait_until_sent_on(socket, phase_ms);
  if (drops_known && read_send_drops(socket, &drops_after) == 0)
    phase.interface_drops = drops_after - drops_before;  // modulo 2^32
  if (refusals_asked) report_send_queue_refusals(socket, false);
  if (connected) disconnect_datagram_socket(socket);
  phase.refusals = sender.refusals;
  phase.queue_held = sender.queue_capacity;
  phase.failures = sender.failures;
  return phase;
}

}  // namespace throva

// The timed datagram loop.
#include "udp/datagram_phase.h"

#include "measure/phase_timer.h"
#include "net/control_message.h"
#include "net/datagram_send.h"

DatagramPhase send_timed_datagrams(SocketHandle socket, uint32_t address, uint16_t port,
                                   char* buffer, int32_t size) {
  DatagramPhase phase;
  DatagramSender sender(socket, address, port);
  buffer[0] = MORE_BLOCKS;
  while (!phase_over()) phase.sent += send_test_datagrams(&sender, buffer, size);
  phase.failures = sender.failures;
  return phase;
}

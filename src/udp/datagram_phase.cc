// The timed datagram loop.
#include "udp/datagram_phase.h"

#include "measure/phase_timer.h"
#include "net/control_message.h"
#include "net/datagram_send.h"

DatagramPhase send_timed_datagrams(SocketHandle socket, uint32_t address, uint16_t port,
                                   char* buffer, int32_t size, std::atomic<uint32_t>* progress) {
  DatagramPhase phase;
  DatagramSender sender(socket, address, port);
  buffer[0] = MORE_BLOCKS;
  while (!phase_over()) {
    phase.sent += send_test_datagrams(&sender, buffer, size);
    if (progress != nullptr) progress->store(phase.sent, std::memory_order_relaxed);
  }
  phase.failures = sender.failures;
  return phase;
}

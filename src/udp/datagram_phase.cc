// The timed datagram loop.
#include "udp/datagram_phase.h"

#include "measure/phase_timer.h"
#include "net/control_message.h"
#include "net/datagram_send.h"
#include "settings/settings.h"
#include "udp/datagram_receiver.h"

uint32_t send_timed_datagrams(char* buffer, int32_t size, uint32_t address,
                              SendFailures* failures) {
  uint32_t sent = 0;
  DatagramSender sender{udp_socket.load(), address, port_bits(settings.udp_port)};
  buffer[0] = MORE_BLOCKS;
  while (!phase_over()) sent += send_test_datagrams(&sender, buffer, size, failures);
  report_send_failures(*failures);
  return sent;
}

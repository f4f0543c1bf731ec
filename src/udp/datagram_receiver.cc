// The datagram receiver.
#include "udp/datagram_receiver.h"

#include "net/control_message.h"
#include "net/sockets.h"
#include "net/test_buffer.h"
#include "settings/report.h"
#include "settings/settings.h"

DatagramTally datagram_tally;
std::atomic<SocketHandle> udp_socket{INVALID_SOCKET_HANDLE};

void reset_tally() {
  datagram_tally.datagrams.store(0, std::memory_order_relaxed);
  datagram_tally.bytes.store(0, std::memory_order_relaxed);
}

bool wait_for_receiver(long check_ms) {
  for (;;) {
    if (receiver_ready.load()) return true;
    if (receiver_failed.load()) return false;
    sleep_ms(check_ms);
  }
}

void udp_receiver_thread() {
  TestBuffer buffer = make_test_buffer();
  if (!buffer) {
    report_no_memory();
    receiver_failed = true;
    return;
  }
  SocketOwner socket(open_datagram_socket());
  if (!socket.valid()) {
    report_socket_error("socket(DGRAM)");
    receiver_failed = true;
    return;
  }
  set_socket_buffers(socket.get());
  if (bind_socket(socket.get(), settings.local_address, port_bits(settings.udp_port)) != 0) {
    report_socket_error("bind(DGRAM)");
    receiver_failed = true;
    return;
  }
  // Coalesced arrivals (where the system offers them) cost one receive for
  // many datagrams; each is still counted with its bytes.
  enable_datagram_coalescing(socket.get());
  udp_socket.store(socket.get());
  receiver_ready = true;

  for (;;) {
    uint32_t datagrams = 0;
    int64_t bytes = 0;
    if (receive_datagram_batch(socket.get(), buffer.get(), TEST_BUFFER_SIZE, &datagrams, &bytes) < 0) {
      report_socket_error("recvfrom()");
    } else if (datagrams > 0) {
      datagram_tally.datagrams.fetch_add(datagrams, std::memory_order_relaxed);
      datagram_tally.bytes.fetch_add(bytes, std::memory_order_relaxed);
    }
  }
}

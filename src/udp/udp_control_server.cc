// The UDP control server: echo the client's announcement, reply the count
// of its datagrams that arrived, and send datagrams back for one timed phase.
#include "udp/udp_control_server.h"

#include <cstdio>

#include "measure/interval_clock.h"
#include "measure/phase_report.h"
#include "measure/phase_timer.h"
#include "net/sockets.h"
#include "net/test_buffer.h"
#include "net/transfer.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "udp/datagram_receiver.h"

namespace {

struct UdpConnection {
  SocketHandle socket;
  char* buffer;
  uint32_t peer_address;  // datagrams go there, at our own UDP port
  IntervalClock clock;
  long last_result = 1;  // result of the latest send-to call
};

// The client announces its datagrams: start counting and echo the message.
int start_receiving(UdpConnection* c, const ControlMessage& message) {
  mark_start(&c->clock);
  reset_tally();
  print_size_text("\nReceiving from client, packet size %s ... ", static_cast<int32_t>(message.value));
  return send_message(c->socket, message.command, message.value);
}

// The client has sent its datagrams: reply how many arrived.
int report_received(UdpConnection* c) {
  if (send_message(c->socket, CMD_DATAGRAM_COUNT, tally_datagrams()) != 0) return -1;
  print_server_rate(c->clock, tally_bytes());
  return 0;
}

// Sends datagrams until the timer fires and replies how many were tried.
// Returns 0, or -1 when the connection must end (no timer: the client would
// wait for the reply for ever; or the reply failed).
int send_phase(UdpConnection* c, int32_t size) {
  if (start_phase_timer(timed_phase_seconds) != 0) return -1;
  mark_start(&c->clock);
  int64_t total = 0;
  print_size_text("\nSending to client, packet size %s ... ", size);
  c->buffer[0] = MORE_BLOCKS;
  uint32_t count = 0;
  const SocketHandle datagrams = udp_socket.load();
  const uint16_t port = port_bits(settings.udp_port);
  while (!phase_over()) {
    c->last_result = send_datagram_block(datagrams, c->buffer, size, c->peer_address, port);
    ++count;
    total += size;
  }
  if (send_message(c->socket, CMD_DATAGRAM_COUNT, count) != 0) return -1;
  print_server_rate(c->clock, total);
  return 0;
}

// Obeys control messages until the client ends, sends an unknown command or
// an impossible size, or the connection fails.
void command_loop(UdpConnection* c) {
  for (;;) {
    ControlMessage message;
    if (recv_message(c->socket, &message) != 0) return;
    int result;
    switch (message.command) {
      case CMD_CLIENT_SENDS:
        result = accept_wire_size(message.value) ? start_receiving(c, message) : -1;
        break;
      case CMD_DATAGRAM_COUNT:
        result = report_received(c);
        break;
      case CMD_CLIENT_RECEIVES:
        result = accept_wire_size(message.value)
                     ? send_phase(c, static_cast<int32_t>(message.value))
                     : -1;
        break;
      default:  // CMD_END and anything unknown
        return;
    }
    if (result != 0) return;
  }
}

}  // namespace

long serve_udp_connection(SocketHandle connection, char* buffer, uint32_t peer_address) {
  UdpConnection c{connection, buffer, peer_address, IntervalClock()};
  command_loop(&c);
  return c.last_result;
}

void udp_control_thread() {
  TestBuffer buffer = make_test_buffer();
  if (!buffer) {
    report_no_memory();
    return;
  }
  SocketOwner listener(open_listener(settings.udp_port, settings.local_address,
                                     "socket(STREAM)", "bind(STREAM)"));
  if (!listener.valid()) return;

  for (;;) {
    uint32_t peer_address = 0;
    SocketOwner connection(accept_next(listener.get(), "UDP server listening.", &peer_address));
    if (!connection.valid()) return;
    std::fputs("UDP connection established ... ", stdout);
    std::fflush(stdout);

    const long last_result = serve_udp_connection(connection.get(), buffer.get(), peer_address);
    std::puts("\nDone.");
    connection.reset();
    if (last_result < 0) return;
  }
}

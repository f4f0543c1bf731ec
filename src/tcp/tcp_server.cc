// The TCP server worker: accept, then obey control messages, receiving the
// client's blocks or sending blocks for one timed phase, and print the rate
// measured here after each phase.
#include "tcp/tcp_server.h"

#include <cstdio>

#include "measure/interval_clock.h"
#include "measure/phase_report.h"
#include "measure/phase_timer.h"
#include "net/sockets.h"
#include "net/test_buffer.h"
#include "net/transfer.h"
#include "settings/report.h"
#include "settings/settings.h"

namespace {

// What one connection carries from phase to phase.
struct TcpConnection {
  SocketHandle socket;
  char* buffer;
  IntervalClock clock;
  long last_result = 1;  // result of the latest block-transfer call
};

// Receives blocks of `size` bytes until one carries the end marker or the
// connection fails or closes. Returns 0: the connection goes on, and a
// closed or failed one ends at the next control message.
int receive_phase(TcpConnection* c, int32_t size) {
  mark_start(&c->clock);
  print_size_text("\nReceiving from client, packet size %s ... ", size);
  int64_t total = 0;
  do {
    c->last_result = receive_block(c->socket, c->buffer, size);
    total += size;
  } while (c->buffer[0] == MORE_BLOCKS && c->last_result > 0);
  print_server_rate(c->clock, total);
  return 0;
}

// Sends blocks of `size` bytes until the timer fires, then the marked last
// block. Returns 0, or -1 when the connection must end: the timer could not
// start (the client would otherwise wait for blocks for ever), the client
// went silent, or the last block did not go out whole.
int send_phase(TcpConnection* c, int32_t size) {
  if (start_phase_timer(timed_phase_seconds) != 0) return -1;
  mark_start(&c->clock);
  print_size_text("\nSending to client, packet size %s ... ", size);
  c->buffer[0] = MORE_BLOCKS;
  int64_t total = 0;
  long last = 1;
  while (!phase_over() && last != 0) {
    last = send_block(c->socket, c->buffer, size);
    c->last_result = last;
    total += size;
  }
  // A block that moved nothing: the client went silent and is gone.
  if (last == 0) return -1;
  c->buffer[0] = LAST_BLOCK;
  if (send_once(c->socket, c->buffer, size) != 0) return -1;
  print_server_rate(c->clock, total);
  return 0;
}

// Obeys control messages until the client ends, sends an unknown command or
// an impossible size, or the connection fails.
void command_loop(TcpConnection* c) {
  for (;;) {
    ControlMessage message;
    if (recv_message(c->socket, &message) != 0) return;
    const int32_t size = static_cast<int32_t>(message.value);
    int result;
    switch (message.command) {
      case CMD_CLIENT_SENDS:
        result = accept_wire_size(message.value) ? receive_phase(c, size) : -1;
        break;
      case CMD_CLIENT_RECEIVES:
        result = accept_wire_size(message.value) ? send_phase(c, size) : -1;
        break;
      default:  // CMD_END and anything unknown
        return;
    }
    if (result != 0) return;
  }
}

}  // namespace

long serve_tcp_connection(SocketHandle connection, char* buffer) {
  TcpConnection c{connection, buffer, IntervalClock()};
  command_loop(&c);
  return c.last_result;
}

void tcp_server_thread() {
  TestBuffer buffer = make_test_buffer();
  if (!buffer) {
    report_no_memory();
    return;
  }
  SocketOwner listener(
      open_listener(settings.tcp_port, settings.local_address, "socket()", "bind()"));
  if (!listener.valid()) return;

  for (;;) {
    uint32_t peer_address = 0;
    SocketOwner connection(accept_next(listener.get(), "TCP server listening.", &peer_address));
    if (!connection.valid()) return;
    std::fputs("TCP connection established ... ", stdout);
    std::fflush(stdout);

    const long last_result = serve_tcp_connection(connection.get(), buffer.get());
    std::puts("\nDone.");
    connection.reset();
    // A failed transfer call that no later call of the connection mended
    // ends the worker.
    if (last_result < 0) return;
  }
}

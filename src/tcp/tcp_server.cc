// The TCP server worker: accept, then obey control messages, receiving the
// client's blocks or sending blocks for one timed phase, and print the rate
// measured here after each phase. Whatever one client does ends at most its
// own connection; the worker ends only when it cannot serve anyone.
#include "tcp/tcp_server.h"

#include <cstdio>

#include "measure/connection_budget.h"
#include "measure/interval_clock.h"
#include "measure/phase_report.h"
#include "measure/phase_timer.h"
#include "net/sockets.h"
#include "net/test_buffer.h"
#include "net/transfer.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "tcp/block_phases.h"
#include "tcp/window_limit.h"

namespace {

// What one connection carries from phase to phase.
struct TcpConnection {
  SocketHandle socket;
  char* buffer;
  IntervalClock clock;
  ConnectionBudget budget;  // its phases and lines; a phase not shown prints nothing
};

// The most line ends each phase prints when shown: its line, and for a
// sending phase the note after it.
constexpr int RECEIVE_PHASE_LINES = 1;
constexpr int SEND_PHASE_LINES = 2;

// Receives blocks of `size` bytes until one carries the end marker. Returns
// 0, or -1 when the phase was cut short (the peer closed, failed, went
// silent or never marked its last block): the connection is over.
int receive_phase(TcpConnection* c, int32_t size) {
  mark_start(&c->clock);
  if (c->budget.shown()) print_size_text("\nReceiving from client, packet size %s ... ", size);
  const BlockPhase phase = receive_marked_blocks(c->socket, c->buffer, size, c->clock);
  if (c->budget.shown()) print_server_rate(c->clock, phase.total, phase.completed);
  return phase.completed ? 0 : -1;
}

// Sends blocks of `size` bytes until the timer fires, then the marked last
// block. Returns 0, or -1 when the connection must end: the timer could not
// start (the client would otherwise wait for blocks for ever), or a send
// failed or the client went silent (the phase is then cut short).
int send_phase(TcpConnection* c, int32_t size) {
  if (start_phase_timer(timed_phase_seconds) != 0) return -1;
  mark_start(&c->clock);
  if (c->budget.shown()) print_size_text("\nSending to client, packet size %s ... ", size);
  const WindowWatch watch = watch_window(c->socket);
  BlockPhase phase = send_timed_blocks(c->socket, c->buffer, size, c->clock);
  if (phase.completed) phase.completed = send_last_block(c->socket, c->buffer, size, c->clock) == 0;
  if (c->budget.shown()) print_server_rate(c->clock, phase.total, phase.completed);
  if (!phase.completed) return -1;
  // On a path with a real round trip, say when the figure is the buffers'.
  const WindowVerdict verdict = judge_phase(c->socket, watch, c->clock, phase.total);
  if (verdict.held_back && c->budget.shown()) {
    std::printf("\n  %s.", window_note("Figure", verdict, SOCKET_BUFFER_SIZE).c_str());
    std::fflush(stdout);
    c->budget.add_lines(1);
  }
  return 0;
}

}  // namespace

void serve_tcp_connection(SocketHandle connection, char* buffer) {
  TcpConnection c{connection, buffer, IntervalClock(), ConnectionBudget()};
  // Obeys control messages until the client ends, sends an unknown command
  // or an impossible size, asks for more phases than a connection may run,
  // or the connection fails.
  for (;;) {
    ControlMessage message;
    if (recv_message(c.socket, &message) != 0) return;
    const int32_t size = static_cast<int32_t>(message.value);
    int result;
    switch (message.command) {
      case CMD_CLIENT_SENDS:
        if (!admit_phase(&c.budget, RECEIVE_PHASE_LINES)) return;
        result = accept_wire_size(message.value, TEST_BUFFER_SIZE) ? receive_phase(&c, size) : -1;
        break;
      case CMD_CLIENT_RECEIVES:
        if (!admit_phase(&c.budget, SEND_PHASE_LINES)) return;
        result = accept_wire_size(message.value, TEST_BUFFER_SIZE) ? send_phase(&c, size) : -1;
        break;
      default:  // CMD_END and anything unknown
        return;
    }
    if (result != 0) return;
  }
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
    if (!connection.valid()) return;  // the wait itself failed ("select()")
    std::fputs("TCP connection established ... ", stdout);
    std::fflush(stdout);
    serve_tcp_connection(connection.get(), buffer.get());
    std::puts("\nDone.");
    connection.reset();
  }
}

// The UDP control server: echo the client's announcement, reply the count
// of its datagrams that arrived, and send datagrams back for one timed phase.
// Whatever one client does ends at most its own connection; the worker ends
// only when it cannot serve anyone.
#include "udp/udp_control_server.h"

#include <cstdio>

#include "measure/connection_budget.h"
#include "measure/interval_clock.h"
#include "measure/phase_report.h"
#include "measure/phase_timer.h"
#include "net/datagram_send.h"
#include "net/sockets.h"
#include "net/test_buffer.h"
#include "net/transfer.h"
#include "settings/report.h"
#include "settings/settings.h"
#include "udp/datagram_phase.h"
#include "udp/datagram_receiver.h"

namespace {

constexpr long RECEIVER_CHECK_MS = 10;

struct UdpConnection {
  SocketHandle socket;
  char* buffer;
  uint32_t peer_address;  // datagrams go there, at our own UDP port
  IntervalClock clock;
  bool receiving = false;  // an announcement still waits for its count request
  ConnectionBudget budget;  // its phases and lines; a phase not shown prints nothing
};

// The most line ends each phase prints when shown: its line, and for a
// sending phase a line per kind of failed send and their count.
constexpr int RECEIVE_PHASE_LINES = 1;
constexpr int SEND_PHASE_LINES = 1 + SendFailures::KINDS + 1;

// The client announces its datagrams: start counting and echo the message.
int start_receiving(UdpConnection* c, const ControlMessage& message) {
  mark_start(&c->clock);
  reset_tally();
  if (c->budget.shown())
    print_size_text("\nReceiving from client, packet size %s ... ", static_cast<int32_t>(message.value));
  c->receiving = true;
  return send_message(c->socket, message.command, message.value);
}

// The client has sent its datagrams: reply how many arrived. The rate ends
// the announcement's line, once: a request with none waiting prints nothing.
int report_received(UdpConnection* c) {
  if (send_message(c->socket, CMD_DATAGRAM_COUNT, tally_datagrams()) != 0) return -1;
  if (c->receiving && c->budget.shown()) print_server_rate(c->clock, tally_bytes());
  c->receiving = false;
  return 0;
}

// Sends datagrams until the timer fires and replies how many the system
// took. Returns 0, or -1 when the connection must end (no timer: the client
// would wait for the reply for ever; or the reply failed).
int send_phase(UdpConnection* c, int32_t size) {
  if (start_phase_timer(timed_phase_seconds) != 0) return -1;
  mark_start(&c->clock);
  if (c->budget.shown()) print_size_text("\nSending to client, packet size %s ... ", size);
  SendFailures failures;
  failures.quiet = !c->budget.shown();
  const uint32_t sent = send_timed_datagrams(c->buffer, size, c->peer_address, &failures);
  if (c->budget.shown()) c->budget.add_lines(failure_lines(failures));
  const bool replied = send_message(c->socket, CMD_DATAGRAM_COUNT, sent) == 0;
  if (c->budget.shown()) print_server_rate(c->clock, int64_t{size} * sent, replied);
  return replied ? 0 : -1;
}

// Obeys control messages until the client ends, sends an unknown command or
// a size no datagram can carry, asks for more phases than a connection may
// run, or the connection fails. A count request answering an announcement
// is part of its phase; one answering none takes a phase of its own.
void command_loop(UdpConnection* c) {
  for (;;) {
    ControlMessage message;
    if (recv_message(c->socket, &message) != 0) return;
    int result;
    switch (message.command) {
      case CMD_CLIENT_SENDS:
        if (!admit_phase(&c->budget, RECEIVE_PHASE_LINES)) return;
        result = accept_wire_size(message.value, LARGEST_DATAGRAM_SIZE) ? start_receiving(c, message)
                                                                        : -1;
        break;
      case CMD_DATAGRAM_COUNT:
        if (!c->receiving && !admit_phase(&c->budget, 0)) return;
        result = report_received(c);
        break;
      case CMD_CLIENT_RECEIVES:
        if (!admit_phase(&c->budget, SEND_PHASE_LINES)) return;
        result = accept_wire_size(message.value, LARGEST_DATAGRAM_SIZE)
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

void serve_udp_connection(SocketHandle connection, char* buffer, uint32_t peer_address) {
  UdpConnection c{connection, buffer, peer_address, IntervalClock(), false, ConnectionBudget()};
  command_loop(&c);
  // A receiving direction whose count was never asked for ends unfinished.
  if (c.receiving && c.budget.shown()) print_server_rate(c.clock, tally_bytes(), false);
}

void udp_control_thread() {
  TestBuffer buffer = make_test_buffer();
  if (!buffer) {
    report_no_memory();
    return;
  }
  SocketOwner listener(open_listener(settings.udp_port, settings.local_address,
                                     "socket(STREAM)", "bind(STREAM)"));
  // No client is served before the datagram socket is bound, and none at
  // all without it: nothing could be measured. Either way the receiver's
  // outcome (and error line) is out before this benchmark ends.
  const bool receiver_bound = wait_for_receiver(RECEIVER_CHECK_MS);
  if (!listener.valid() || !receiver_bound) return;

  for (;;) {
    uint32_t peer_address = 0;
    SocketOwner connection(accept_next(listener.get(), "UDP server listening.", &peer_address));
    if (!connection.valid()) return;  // the wait itself failed ("select()")
    std::fputs("UDP connection established ... ", stdout);
    std::fflush(stdout);
    serve_udp_connection(connection.get(), buffer.get(), peer_address);
    std::puts("\nDone.");
    connection.reset();
  }
}

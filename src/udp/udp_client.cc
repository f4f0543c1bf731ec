// The UDP client: a TCP control connection, then per block size a timed
// datagram phase towards the server and one from it, each reported with its
// rate and the share of datagrams that did not arrive.
#include "udp/udp_client.h"

#include <atomic>

#include "measure/interval_clock.h"
#include "measure/reporter.h"
#include "net/control_message.h"
#include "net/test_buffer.h"
#include "net/transfer.h"
#include "role/phase_steps.h"
#include "role/size_loop.h"
#include "udp/datagram_phase.h"
#include "udp/loss.h"

namespace {

struct UdpClient {
  char* buffer;
  const BenchmarkSettings& settings;
  DatagramReceiver& receiver;
  Reporter& out;
};

// Whether the server's reply is a datagram count; anything else ends the
// run, with one line.
bool is_count(UdpClient* c, const ControlMessage& reply) {
  if (reply.command == CMD_DATAGRAM_COUNT) return true;
  c->out.not_a_count(reply.command);
  return false;
}

// One control message each way; whether both went whole (a failure said so).
bool exchange(UdpClient* c, SocketHandle control, uint32_t command, uint32_t value,
              ControlMessage* reply) {
  if (!send_or_report(control, command, value, c->out)) return false;
  const Outcome received = recv_message(control, reply);
  c->out.early_end(received, "");
  return received.moved();
}

// Sends datagrams until the timer fires, then asks how many arrived (the
// request carries the value word of the server's echo), reports the Tx
// figures and stores in *arrived the server's count, at most what was sent.
// Without a timer it says so and sends nothing (Incomplete, none arrived).
SizeResult send_direction(UdpClient* c, SocketHandle control, int32_t size, uint32_t echoed,
                          uint32_t* arrived) {
  *arrived = 0;
  if (!start_timer(c->settings.timing.phase_seconds, c->out)) return SizeResult::Incomplete;
  IntervalClock clock;
  mark_phase_start(&clock, c->out);
  // On a terminal, the datagrams the system took so far, then the wait for
  // the count.
  std::atomic<uint32_t> sent{0};
  LiveScope live = c->out.client_phase(c->settings.timing.phase_seconds, [&sent, size] {
    return int64_t{size} * sent.load(std::memory_order_relaxed);
  });
  const DatagramPhase phase =
      send_timed_datagrams(c->receiver.socket(), c->settings.server_address,
                           port_bits(c->settings.udp_port), c->buffer, size, sent);
  const int32_t elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  c->out.failures(phase.failures, "sendto()", "datagrams");

  ControlMessage reply;
  LiveScope counting = c->out.waiting_for_count();
  if (!exchange(c, control, CMD_DATAGRAM_COUNT, echoed, &reply)) {
    c->out.cut_short("Tx");
    return SizeResult::RunOver;
  }
  if (!is_count(c, reply)) return SizeResult::RunOver;
  // More than we sent can only be stray or repeated datagrams: at most all
  // of ours arrived.
  const uint32_t received = reply.value < phase.sent ? reply.value : phase.sent;
  *arrived = received;
  c->out.client_rate(elapsed, int64_t{size} * received);
  c->out.tx_loss(loss_percent(phase.sent, received));
  return SizeResult::Measured;
}

// Asks the server to send, counts what arrives until its reply, and reports
// the Rx figures. `reached_server` is how many of our datagrams the server
// counted just before: it sends to the port they came from, and with none
// to our UDP port, which a NAT on the way lets in only for a port it gave
// out. With none counted there and none of its datagrams here, the
// direction was not measured (Incomplete) rather than lost whole.
SizeResult receive_direction(UdpClient* c, SocketHandle control, int32_t size,
                             uint32_t reached_server) {
  // Counting starts before the request, so that no datagram the server
  // sends at once goes uncounted.
  c->receiver.reset_tally();
  IntervalClock clock;
  mark_phase_start(&clock, c->out);
  if (!send_or_report(control, CMD_CLIENT_RECEIVES, static_cast<uint32_t>(size), c->out))
    return SizeResult::RunOver;
  ControlMessage reply;
  // On a terminal, the bytes counted so far until the server's reply.
  DatagramReceiver& receiver = c->receiver;
  LiveScope live = c->out.client_phase(c->settings.timing.phase_seconds,
                                       [&receiver] { return receiver.bytes(); });
  const Outcome replied = recv_message(control, &reply);
  c->out.early_end(replied, "");
  if (replied.moved() && !is_count(c, reply)) return SizeResult::RunOver;
  const int32_t elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  c->out.failures(c->receiver.phase_failures(), "recvfrom()", "calls");
  if (replied.moved() && reached_server == 0 && reply.value > 0 && c->receiver.datagrams() == 0) {
    c->out.rx_not_measured();
    return SizeResult::Incomplete;
  }
  c->out.client_rate(elapsed, c->receiver.bytes());
  // Datagrams this host's own socket dropped are told apart from the
  // network's, in a note after the result line.
  const SocketDrops drops = c->receiver.phase_drops();
  if (replied.moved()) {
    c->out.rx_loss(loss_percent(reply.value, c->receiver.datagrams()));
  } else {
    c->out.cut_short("Rx");
  }
  c->out.socket_drop_note(drops.percent, drops.datagrams, drops.estimated);
  return replied.moved() ? SizeResult::Measured : SizeResult::RunOver;
}

// One result line.
SizeResult measure_block_size(UdpClient* c, SocketHandle control, int32_t size) {
  c->out.size_label(size);
  if (size > LARGEST_DATAGRAM_SIZE) {
    c->out.datagram_too_large();
    return SizeResult::RunOver;
  }
  ControlMessage echo;
  {
    // A server busy with another client echoes only once it is done.
    LiveScope waiting = c->out.waiting_for_server();
    if (!exchange(c, control, CMD_CLIENT_SENDS, static_cast<uint32_t>(size), &echo))
      return SizeResult::RunOver;
  }
  uint32_t reached_server = 0;
  const SizeResult sent = send_direction(c, control, size, echo.value, &reached_server);
  if (sent == SizeResult::RunOver) return sent;
  const SizeResult received = receive_direction(c, control, size, reached_server);
  return received == SizeResult::Measured ? sent : received;
}

}  // namespace

int run_udp_client(const BenchmarkSettings& settings, DatagramReceiver& receiver) {
  Reporter out(settings);
  TestBuffer buffer = make_test_buffer();
  if (!buffer) {
    out.no_memory();
    return -1;
  }
  UdpClient c{buffer.get(), settings, receiver, out};
  // The server sends its datagrams to the address our control connection
  // comes from: with -h that is the address our datagram socket is bound to.
  const ClientPlan plan{"UDP", settings.server_address, settings.udp_port, settings.local_address};
  const bool completed = measure_sizes(
      plan, settings.block_sizes, settings.timing, out,
      [&](SocketHandle control, int32_t size) { return measure_block_size(&c, control, size); });
  return completed ? 0 : -1;
}

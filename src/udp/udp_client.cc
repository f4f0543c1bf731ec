// The UDP client: a TCP control connection, then per block size a timed
// datagram phase towards the server and one from it, each reported with its
// rate and the share of datagrams that did not arrive.
#include "udp/udp_client.h"

#include "measure/interval_clock.h"
#include "net/block_buffer.h"
#include "net/control_message.h"
#include "net/transfer.h"
#include "report/live_progress.h"
#include "role/phase_steps.h"
#include "role/size_loop.h"
#include "udp/datagram_phase.h"
#include "udp/loss.h"
#include "udp/size_notes.h"
#include "udp/socket_drops.h"

namespace throva {

namespace {

struct UdpClient {
  char* buffer;
  const BenchmarkSettings& settings;
  DatagramReceiver& receiver;
  ClientReport& out;
  SizeFindings found;
  bool served = false;  // the server has answered us once: it is our turn
};

// Whether the server's reply is a datagram count; anything else ends the
// run, with one line.
bool is_count(UdpClient* c, const ControlMessage& reply) {
  if (reply.command == CMD_DATAGRAM_COUNT) return true;
  c->out.not_a_count(reply.command);
  return false;
}

// Whether a phase that took `elapsed` units (-1: unknown) from its mark ran
// far past its timed length: past the cut-off a TCP phase has from the same
// mark (net/deadline.h). Nothing in the benchmark takes that long (a phase
// and the wait for its queue to drain take twice its length at most); a
// host that was stopped or starved does, and the figures would count that
// time. Its server has likely ended the connection meanwhile.
bool far_past_its_length(int32_t elapsed, const Timing& timing) {
  return ran_past_cut_off(elapsed, timing);
}

// A phase far past its length: cut off, with the figure it had; the run
// ends.
DirectionResult cut_off(Direction direction, int32_t elapsed, int64_t bytes) {
  return DirectionResult(direction, elapsed, bytes, PhaseEnd::CutShort,
                         outcome::ended(Ending::PastDeadline));
}

// One control message each way: Moved when both went whole, else how the
// first that failed ended (a failure said so). The reply has the silence
// limit, or with `wait_seconds` that long.
Outcome exchange(UdpClient* c, SocketHandle control, uint32_t command, uint32_t value,
                 ControlMessage* reply, int wait_seconds = 0) {
  const Outcome sent = send_message(control, command, value);
  c->out.connection_ended(sent);
  if (!sent.moved()) return sent;
  const Outcome received = wait_seconds > 0
                               ? recv_message_within(control, reply, MessageWait{wait_seconds})
                               : recv_message(control, reply);
  c->out.connection_ended(received, wait_seconds);
  return received;
}

// Sends datagrams for the phase's length, then asks how many arrived (the
// request carries the value word of the server's echo) and reports the Tx
// figures.
SizeResult send_direction(UdpClient* c, SocketHandle control, int32_t size, uint32_t echoed) {
  IntervalClock clock;
  mark_phase_start(&clock, c->out);
  // On a terminal, the datagrams the system took so far, then the wait for
  // the count.
  LiveProgress<uint32_t> sent(c->out, c->settings.timing.phase_seconds(), size);
  const DatagramPhase phase = send_timed_datagrams(
      c->receiver.socket(), c->settings.server_address, port_bits(c->settings.udp_port), c->buffer,
      size, clock, c->settings.timing.phase_ms, sent.count());
  const int32_t elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  c->out.datagram_failures(phase.failures, Direction::Send);

  // What this host's interface dropped never left it: the figures are of
  // the datagrams sent on, and a note names the rest.
  SizeFindings& found = c->found;
  found.mtu = phase.sending_mtu;
  found.path_mtu = phase.path_mtu;
  found.fragments = fragments_per_datagram(size, phase.sending_mtu);
  found.tx_dropped = send_drops(phase.interface_drops, phase.sent, found.fragments);
  const uint32_t sent_on = phase.sent - static_cast<uint32_t>(found.tx_dropped.datagrams);

  ControlMessage reply;
  LiveScope counting = c->out.waiting_for_count();
  const Outcome counted = exchange(c, control, CMD_DATAGRAM_COUNT, echoed, &reply);
  if (!counted.moved()) {
    // No count, so nothing is known of what arrived: as a TCP phase cut
    // short, why the connection ended (a failure or a silent server has
    // been said), then the figure of what this host sent.
    c->out.result(DirectionResult(
        Direction::Send, elapsed, int64_t{size} * sent_on,
        counted.ending == Ending::PeerClosed ? PhaseEnd::ServerClosed : PhaseEnd::CutShort));
    return SizeResult::RunOver;
  }
  if (!is_count(c, reply)) return SizeResult::RunOver;
  // More than were sent on can only be stray or repeated datagrams: at
  // most all of ours arrived.
  const uint32_t received = reply.value < sent_on ? reply.value : sent_on;
  if (far_past_its_length(elapsed, c->settings.timing)) {
    c->out.result(cut_off(Direction::Send, elapsed, int64_t{size} * received));
    return SizeResult::RunOver;
  }
  DirectionResult tx(Direction::Send, elapsed, int64_t{size} * received);
  tx.loss_percent = loss_percent(sent_on, received);
  c->out.result(tx);
  // A queue that refused every datagram let nothing be measured: the
  // line's figures stand, a note says why they are nought, and the run
  // goes on.
  const QueueRefusal refusal =
      queue_refusal(phase.sent, phase.refusals, phase.queue_held, found.fragments);
  if (refusal.every) {
    found.tx_refused = true;
    found.refused_fragments = refusal.fragments;
    return SizeResult::Incomplete;
  }
  found.tx_measured = true;
  found.tx_sent = sent_on;
  found.tx_received = received;
  return SizeResult::Measured;
}

// Asks the server to send, counts what arrives until its reply, and reports
// the Rx figures, then the line's notes (however the direction went). The
// server sends to the port our datagrams of the Tx phase just before came
// from, and with none counted there to our UDP port, which a NAT on the
// way lets in only for a port it gave out. With none counted there and
// none of its datagrams here, the direction was not measured (Incomplete)
// rather than lost whole.
SizeResult receive_direction(UdpClient* c, SocketHandle control, int32_t size) {
  // The Rx result, with the notes of all the line found.
  const auto said = [c, size](DirectionResult rx, SizeResult how) {
    rx.notes = size_notes(c->found, size);
    c->out.result(rx);
    return how;
  };
  const DirectionResult unsaid(Direction::Receive, 0, 0, PhaseEnd::AlreadySaid);
  // Counting starts before the request, so that no datagram the server
  // sends at once goes uncounted. Only the server's datagrams of this size
  // count, from whatever port.
  c->receiver.reset_tally(c->settings.server_address, size);
  IntervalClock clock;
  mark_phase_start(&clock, c->out);
  if (!send_or_report(control, CMD_CLIENT_RECEIVES, static_cast<uint32_t>(size), c->out))
    return said(unsaid, SizeResult::RunOver);
  ControlMessage reply;
  // On a terminal, the bytes counted so far until the server's reply.
  DatagramReceiver& receiver = c->receiver;
  LiveScope live = c->out.phase_readout(c->settings.timing.phase_seconds(),
                                        [&receiver] { return receiver.tallied_bytes(); });
  const Outcome replied = recv_message(control, &reply);
  const int32_t waited = elapsed_units(clock, UNITS_PER_SECOND);
  // The reply left the server after its last datagram, and may overtake
  // it on its way into the tally.
  c->receiver.settle();
  c->out.connection_ended(replied);
  if (replied.moved() && !is_count(c, reply)) return said(unsaid, SizeResult::RunOver);
  c->out.datagram_failures(c->receiver.phase_failures(), Direction::Receive);
  if (replied.moved() && c->found.tx_received == 0 && reply.value > 0 &&
      c->receiver.datagrams() == 0)
    return said(DirectionResult(Direction::Receive, 0, 0, PhaseEnd::NotMeasured),
                SizeResult::Incomplete);
  // The rate the datagrams came at, from the first to the last: the
  // request went a round trip before the first, and the reply may come
  // long after the last.
  const ArrivalSpan span = c->receiver.arrival_span(clock, c->settings.timing.phase_ms);
  // The reply came far later than the server's phase can take.
  if (replied.moved() && far_past_its_length(waited, c->settings.timing))
    return said(cut_off(Direction::Receive, span.elapsed, span.bytes), SizeResult::RunOver);
  // Datagrams this host's own socket dropped are told apart from the
  // network's, in a note after the result line.
  c->found.rx_dropped = c->receiver.phase_drops();
  if (!replied.moved())
    return said(DirectionResult(Direction::Receive, span.elapsed, span.bytes, PhaseEnd::CutShort),
                SizeResult::RunOver);
  const uint32_t received = c->receiver.datagrams();
  DirectionResult rx(Direction::Receive, span.elapsed, span.bytes);
  rx.loss_percent = loss_percent(reply.value, received);
  c->found.rx_measured = true;
  c->found.rx_sent = reply.value;
  c->found.rx_received = received;
  c->found.rx_order = c->receiver.phase_order();
  ReassemblyCounts reassembly;
  if (c->receiver.phase_reassembly(&reassembly))
    c->found.rx_unassembled = reassembly_drops(reassembly, c->found.fragments,
                                               int64_t{reply.value} - received, reply.value);
  return said(rx, SizeResult::Measured);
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
    // A server busy with another client echoes only once it is done: the
    // first echo may take a whole run of that client's.
    LiveScope waiting = c->out.waiting_for_server();
    const int wait_seconds = c->served ? 0 : c->settings.timing.queue_seconds;
    if (!exchange(c, control, CMD_CLIENT_SENDS, static_cast<uint32_t>(size), &echo, wait_seconds)
             .moved())
      return SizeResult::RunOver;
    c->served = true;
  }
  c->found = SizeFindings();
  const SizeResult sent = send_direction(c, control, size, echo.value);
  if (sent == SizeResult::RunOver) return sent;
  const SizeResult received = receive_direction(c, control, size);
  return received == SizeResult::Measured ? sent : received;
}

}  // namespace

int run_udp_client(const BenchmarkSettings& settings, DatagramReceiver& receiver,
                   ClientReport& out) {
  BlockBuffer buffer = make_block_buffer();
  if (!buffer) {
    out.no_memory();
    return -1;
  }
  UdpClient c{buffer.get(), settings, receiver, out, SizeFindings()};
  // The server sends its datagrams to the address our control connection
  // comes from: with -h that is the address our datagram socket is bound to.
  const ClientPlan plan{Protocol::Udp, settings.server_address, settings.udp_port,
                        settings.local_address};
  const bool completed = measure_sizes(
      plan, settings.block_sizes, settings.timing, out,
      [&](SocketHandle control, int32_t size) { return measure_block_size(&c, control, size); });
  return completed ? 0 : -1;
}

}  // namespace throva

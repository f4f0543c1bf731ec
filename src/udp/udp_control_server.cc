// The UDP control server: echo the client's announcement, reply the count
// of its datagrams that arrived, and send datagrams back for one timed phase.
// Whatever one client does ends at most its own connection; the worker ends
// only when it cannot serve anyone.
#include "udp/udp_control_server.h"

#include "measure/interval_clock.h"
#include "net/control_message.h"
#include "net/sockets.h"
#include "net/transfer.h"
#include "report/live_progress.h"
#include "role/phase_steps.h"
#include "role/serve_loop.h"
#include "udp/datagram_phase.h"
#include "udp/loss.h"
#include "udp/size_notes.h"
#include "udp/socket_drops.h"

namespace throva {

namespace {

struct UdpConnection {
  SocketHandle socket;
  char* buffer;
  uint32_t peer_address;  // datagrams go there (client_datagram_port: the port)
  const BenchmarkSettings& settings;
  DatagramReceiver& receiver;
  ServerReport& out;
  ClientQueue* queue;  // the worker's, or none
  IntervalClock clock;
  // An announcement's phase: open until its count request.
  PhaseState receiving = PhaseState::Closed;
  int32_t receiving_size = 0;  // its datagrams' size
  // The port that carried most of the last receiving phase's datagrams, as
  // it stood at the count request; 0: none came.
  uint16_t client_port = 0;
};

// Sends a reply; whether it went out whole (a failure said so).
bool reply(UdpConnection* c, uint32_t command, uint32_t value) {
  return send_or_report(c->socket, command, value, c->out, c->queue);
}

// The client announces its datagrams: start counting and echo the message.
bool start_receiving(UdpConnection* c, uint32_t size) {
  mark_phase_start(&c->clock, c->out);
  // Only this client's datagrams of the announced size count.
  c->receiver.reset_tally(c->peer_address, static_cast<int32_t>(size));
  c->client_port = 0;
  c->out.phase_line(Direction::Receive, static_cast<int32_t>(size));
  // On a terminal, the bytes counted so far, until the count is asked for
  // (the next text ends it; the receiver lives as long as the process).
  DatagramReceiver& receiver = c->receiver;
  c->out
      .phase_readout(c->settings.timing.phase_seconds(),
                     [&receiver] { return receiver.tallied_bytes(); })
      .until_next_text();
  c->receiving = PhaseState::Open;
  c->receiving_size = static_cast<int32_t>(size);
  // Its progress is the datagrams counted; they may all be lost on their
  // way, so it stands still only once the phase's length has gone by.
  if (c->queue != nullptr)
    c->queue->phase_begins([&receiver] { return int64_t{receiver.datagrams()}; },
                           c->settings.timing.phase_ms);
  return reply(c, CMD_CLIENT_SENDS, size);
}

// The receiving direction's result: its rate, and the notes on what this
// host dropped itself and on how the datagrams came.
void report_receiving(UdpConnection* c, bool completed) {
  c->out.datagram_failures(c->receiver.phase_failures(), Direction::Receive);
  // The rate the datagrams came at, from the first to the last: the
  // announcement and the count request travel apart from them.
  const ArrivalSpan span = c->receiver.arrival_span(c->clock, c->settings.timing.phase_ms);
  DirectionResult received(Direction::Receive, span.elapsed, span.bytes,
                           completed ? PhaseEnd::Completed : PhaseEnd::CutShort);
  // Datagrams this host's own socket dropped are told apart from the network's.
  received.notes.push_back(drops_note(NoteKind::SocketDrops, c->receiver.phase_drops()));
  // The control connection's path is the datagrams' path.
  const int fragments = fragments_per_datagram(c->receiving_size, read_path_mtu(c->socket));
  ReassemblyCounts reassembly;
  if (c->receiver.phase_reassembly(&reassembly))
    received.notes.push_back(
        drops_note(NoteKind::Reassembly, reassembly_drops(reassembly, fragments, INT64_MAX, 0)));
  // What the client's numbered datagrams said of their way here.
  const OrderFigures order = c->receiver.phase_order();
  received.notes.push_back(ResultNote::arrived(order.reordered, order.duplicates, order.jitter_ms));
  c->out.result(received);
}

// The client has sent its datagrams: reply how many arrived, then say the
// receiving direction's result.
bool reply_with_count(UdpConnection* c) {
  // With no phase open on this connection none of its datagrams can have
  // arrived, whatever the tally still holds: the count is 0, and no rate.
  if (c->receiving == PhaseState::Closed) return reply(c, CMD_DATAGRAM_COUNT, 0);
  // The request left the client after its last datagram, and may overtake
  // it on its way into the tally.
  c->receiver.settle();
  if (c->queue != nullptr) c->queue->phase_ends();
  if (!reply(c, CMD_DATAGRAM_COUNT, c->receiver.datagrams())) return false;
  c->receiving = PhaseState::Closed;
  c->client_port = c->receiver.busiest_port();
  report_receiving(c, true);
  return true;
}

// Where our datagrams go back to the client's address: to the port that
// carried most of the datagrams counted in its receiving phase just
// before (of the announced size, from its address, up to its count
// request), as a NAT on the way gives them a port of its own and lets in
// only what comes back to it; where none came, to our own UDP port, which
// the client binds too. Without a NAT the two are the same. Nothing else
// steers it: not another host's datagrams, nor strays from the client's
// address (a neighbour behind the same NAT, a spoofer), nor a port that
// carried fewer.
uint16_t client_datagram_port(const UdpConnection* c) {
  // A phase still open (no count asked for) counts as it stands.
  const uint16_t port =
      c->receiving == PhaseState::Open ? c->receiver.busiest_port() : c->client_port;
  return port != 0 ? port : port_bits(c->settings.udp_port);
}

// Sends datagrams for the phase's length and replies how many the system
// took. The connection ends when the reply fails.
bool send_phase(UdpConnection* c, uint32_t size) {
  mark_phase_start(&c->clock, c->out);
  // It ends by itself after the phase's length: not cut short for the
  // connection's time.
  if (c->queue != nullptr) c->queue->sealed_phase_begins();
  c->out.phase_line(Direction::Send, static_cast<int32_t>(size));
  LiveProgress<uint32_t> sent(c->out, c->settings.timing.phase_seconds(), size);  // datagrams
  const DatagramPhase phase = send_timed_datagrams(
      c->receiver.socket(), c->peer_address, client_datagram_port(c), c->buffer,
      static_cast<int32_t>(size), c->clock, c->settings.timing.phase_ms, sent.count());
  c->out.datagram_failures(phase.failures, Direction::Send);
  // What this host's interface dropped never left it: the count and the
  // rate are of the datagrams sent on, and the note names the rest.
  const int fragments = fragments_per_datagram(static_cast<int32_t>(size), phase.sending_mtu);
  const SocketDrops dropped = send_drops(phase.interface_drops, phase.sent, fragments);
  const uint32_t sent_on = phase.sent - static_cast<uint32_t>(dropped.datagrams);
  if (c->queue != nullptr) c->queue->phase_ends();
  const bool replied = reply(c, CMD_DATAGRAM_COUNT, sent_on);
  DirectionResult sent_result(Direction::Send, elapsed_units(c->clock, UNITS_PER_SECOND),
                              int64_t{size} * sent_on,
                              replied ? PhaseEnd::Completed : PhaseEnd::CutShort);
  // A queue that refused every datagram let nothing be measured.
  const QueueRefusal refusal =
      queue_refusal(phase.sent, phase.refusals, phase.queue_held, fragments);
  if (refusal.every) sent_result.notes.push_back(ResultNote::refused(refusal.fragments));
  sent_result.notes.push_back(drops_note(NoteKind::SendDrops, dropped));
  c->out.result(sent_result);
  return replied;
}

}  // namespace

void serve_udp_connection(SocketHandle connection, char* buffer, uint32_t peer_address,
                          const BenchmarkSettings& settings, DatagramReceiver& receiver,
                          ServerReport& out, ClientQueue* queue) {
  UdpConnection c{connection, buffer, peer_address,    settings,           receiver,
                  out,        queue,  IntervalClock(), PhaseState::Closed, 0};
  // A count request answering an announcement is part of its phase; one
  // answering none takes a phase of its own (and prints nothing).
  const Command commands[] = {
      {CMD_CLIENT_SENDS, LARGEST_DATAGRAM_SIZE, ServerPhase::Receiving, nullptr,
       [&](uint32_t size) { return start_receiving(&c, size); }},
      {CMD_DATAGRAM_COUNT, 0, ServerPhase::Silent, &c.receiving,
       [&](uint32_t) { return reply_with_count(&c); }},
      {CMD_CLIENT_RECEIVES, LARGEST_DATAGRAM_SIZE, ServerPhase::Sending, nullptr,
       [&](uint32_t size) { return send_phase(&c, size); }},
  };
  obey_commands(connection, out, commands, 3, settings.timing, queue);
  // A receiving direction whose count was never asked for ends unfinished.
  if (c.receiving == PhaseState::Open) {
    receiver.settle();
    report_receiving(&c, false);
  }
}

void udp_control_thread(const BenchmarkSettings& settings, DatagramReceiver& receiver) {
  ServerReport out(settings, Protocol::Udp);
  BlockBuffer buffer;
  SocketOwner listener;
  const bool set_up = set_up_server(out, settings.udp_port, settings.local_address,
                                    Call::SocketStream, Call::BindStream, &buffer, &listener);
  // No client is served before the datagram socket is bound, and none at
  // all without it: nothing could be measured. Either way the receiver's
  // outcome (and error line) is out before this benchmark ends.
  const bool receiver_bound = receiver.wait_until_bound();
  if (!set_up || !receiver_bound) return;

  serve_clients(listener.get(), out, settings.timing,
                [&](SocketHandle connection, uint32_t peer_address, ClientQueue& queue) {
                  serve_udp_connection(connection, buffer.get(), peer_address, settings, receiver,
                                       out, &queue);
                });
}

}  // namespace throva

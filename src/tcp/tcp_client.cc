// The TCP client: one connection, then per block size a timed send phase
// and a receive phase timed by the server, one result line each.
#include "tcp/tcp_client.h"

#include "measure/interval_clock.h"
#include "net/block_buffer.h"
#include "net/control_message.h"
#include "net/deadline.h"
#include "net/sockets.h"
#include "net/transfer.h"
#include "report/live_progress.h"
#include "role/phase_steps.h"
#include "role/size_loop.h"
#include "tcp/block_phases.h"
#include "tcp/delivery.h"
#include "tcp/phase_result.h"

namespace throva {

namespace {

struct TcpClient {
  char* buffer;
  CarryOver& carry;  // what was read past a phase's marked block
  const Timing& timing;
  ClientReport& out;
  // The bounds of the first send phase: a server busy with another client
  // reads nothing of ours until that client is done, so the phase may wait
  // that long (timing.queue_seconds) for its turn.
  Timing queued;
  bool served = false;  // a phase has run in our own turn
};

// Sends blocks for the phase's length and then the marked last block, and
// reports the Tx figure once the server has acknowledged them all (where
// the system does not tell, the interval ends with the phase's length and
// the marked block goes out after it). Returns whether the run goes on;
// `tx` is the phase, for the notes after the line.
//
// The first phase of a run may find the server busy with another client:
// its blocks then wait in the socket buffers until the server takes us up,
// and the phase is one of that waiting. It is then sent again, announced
// anew, so that the figure is one of our own turn.
bool send_phase(TcpClient& c, SocketHandle s, int32_t size, BlockPhase* tx) {
  IntervalClock clock;
  mark_phase_start(&clock, c.out);
  const bool first = !c.served;
  BlockPhase phase;
  {
    // On a terminal, the phase so far after the open line.
    LiveProgress<int64_t> sent(c.out, c.timing.phase_seconds());
    phase = timed_send(s, c.buffer, size, clock, first ? c.queued : c.timing,
                       MarkedBlock::AfterInterval, &sent.count());
  }
  c.served = true;
  if (first) {
    // Back on the connection's own silence limit after the queue's.
    keep_silence_limit(s, c.timing.silence_ms);
    if (phase.completed() && phase.waited_seconds > 0) {
      if (!send_or_report(s, CMD_CLIENT_SENDS, static_cast<uint32_t>(size), c.out)) return false;
      return send_phase(c, s, size, tx);
    }
  }
  *tx = phase;
  // A server that did not read (busy with another client) held the phase
  // past its end: the figure then says how long.
  c.out.result(phase_result(phase, Direction::Send, first ? c.timing.queue_seconds : 0));
  return phase.completed();
}

// Receives blocks until the marked one arrives, and reports the Rx figure,
// which counts every block the server sent, the marked one too. The clock
// starts at the earliest moment the server's first bytes can have arrived,
// a smallest round trip after the request went out (just before this is
// called), as the server's Receiving clock starts with our announcement;
// where the request had to be sent again, when the first bytes came.
// A whole line ends with the notes on the `tx` phase: what it sent
// again, and on a path with a real round trip, whether its figure is the
// buffers'. Returns whether the run goes on.
bool receive_phase(const TcpClient& c, SocketHandle s, int32_t size, const BlockPhase& tx) {
  const IntervalClock asked;
  TcpPathReading at_request;
  if (read_tcp_path(s, &at_request) != 0) at_request = TcpPathReading();
  const Outcome first = await_first_bytes(s, c.carry, c.timing);
  IntervalClock clock;
  mark_phase_start(&clock, c.out);
  clock.start = first_arrival_mark(s, asked.start, at_request, clock.start);
  LiveProgress<int64_t> received(c.out, c.timing.phase_seconds());  // for the terminal's readout
  BlockPhase phase;
  if (first.moved()) {
    phase = receive_marked_blocks(s, &c.carry, c.buffer, size, clock, c.timing, &received.count());
  } else {
    phase.end = first;
    phase.elapsed = 0;
  }
  DirectionResult rx = phase_result(phase, Direction::Receive);
  if (rx.completed()) add_send_notes(tx, SOCKET_BUFFER_SIZE, &rx);
  c.out.result(rx);
  return rx.completed();
}

// One result line and its notes.
SizeResult measure_block_size(TcpClient& c, SocketHandle s, int32_t size) {
  c.out.size_label(size);
  if (!send_or_report(s, CMD_CLIENT_SENDS, static_cast<uint32_t>(size), c.out))
    return SizeResult::RunOver;
  BlockPhase tx;
  if (!send_phase(c, s, size, &tx)) return SizeResult::RunOver;
  // The request does not wait behind our own blocks: where the system
  // tells, the send phase has waited until the server had them all.
  if (!send_or_report(s, CMD_CLIENT_RECEIVES, static_cast<uint32_t>(size), c.out))
    return SizeResult::RunOver;
  if (!receive_phase(c, s, size, tx)) return SizeResult::RunOver;
  return SizeResult::Measured;
}

}  // namespace

int run_tcp_client(const BenchmarkSettings& settings, ClientReport& out) {
  BlockBuffer buffer = make_block_buffer();
  if (!buffer) {
    out.no_memory();
    return -1;
  }
  CarryOver carry(CARRY_OVER_SIZE);
  if (!carry.ready()) {
    out.no_memory();
    return -1;
  }
  TcpClient c{buffer.get(), carry, settings.timing, out, settings.timing};
  c.queued.silence_ms = settings.timing.queue_seconds * int64_t{1000};
  c.queued.overrun_ms = settings.timing.queue_seconds * int64_t{1000};
  const ClientPlan plan{Protocol::Tcp, settings.server_address, settings.tcp_port, 0};
  const bool completed =
      measure_sizes(plan, settings.block_sizes, settings.timing, out,
                    [&](SocketHandle s, int32_t size) { return measure_block_size(c, s, size); });
  return completed ? 0 : -1;
}

}  // namespace throva

// The TCP server worker: accept, then obey control messages, receiving the
// client's blocks or sending blocks for one timed phase, and report the rate
// measured here after each phase. Whatever one client does ends at most its
// own connection; the worker ends only when it cannot serve anyone.
#include "tcp/tcp_server.h"

#include <algorithm>

#include <atomic>
#include <functional>
#include <utility>

#include "measure/interval_clock.h"
#include "net/block_buffer.h"
#include "net/control_message.h"
#include "net/sockets.h"
#include "platform/counter.h"
#include "report/live_progress.h"
#include "role/phase_steps.h"
#include "role/serve_loop.h"
#include "tcp/block_phases.h"
#include "tcp/phase_result.h"

namespace throva {

namespace {

// A client that waited its turn behind another (in the listen queue) finds
// its first phase's blocks lying in the socket when the server takes it
// up, and, seeing that its phase waited, announces the size again and
// measures its own turn. What waited has no line of its own: where the
// first phase's data had arrived this long before the server read its
// announcement, the phase is held, and said only if the client does not
// announce the same size again. An announcement read as it comes is under
// a millisecond old.
constexpr int64_t QUEUED_DATA_AGE_US = 250000;

// A receive phase measured but not yet said, and its size.
struct HeldPhase {
  bool held = false;
  int32_t size = 0;
  BlockPhase phase;
};

// What one connection carries from phase to phase.
struct TcpConnection {
  SocketHandle socket;
  char* buffer;
  CarryOver& carry;  // what was read past a phase's marked block
  const Timing& timing;
  ServerReport& out;
  ClientQueue* queue;  // the worker's, or none
  IntervalClock clock;
  int phases = 0;            // begun so far
  HeldPhase first;           // a queued client's first phase, while held
  int64_t out_of_order = 0;  // packets that came out of order, when last looked at
  // Marked when the server last waited on the client: the connection taken
  // up, or a phase ended.
  IntervalClock waiting;
};

// The packets that came out of order on the connection so far; -1 where
// the system does not tell.
int64_t out_of_order_packets(SocketHandle s) {
  TcpPathReading path;
  return read_tcp_path(s, &path) == 0 ? path.out_of_order_packets : -1;
}

// The longest a lost announcement can have held its blocks back, in
// counter ticks: until it came again after a round trip, or after two
// retransmission timeouts where that copy was lost too (a timeout no
// shorter than the system's least, where it does not tell its own).
// 0 where the system does not tell the round trip.
int64_t longest_hold_ticks(SocketHandle s) {
  constexpr int64_t LEAST_TIMEOUT_US = 200000;
  TcpPathReading path;
  int64_t frequency = 0;
  if (read_tcp_path(s, &path) != 0 || path.min_rtt_us <= 0 || !read_counter_frequency(&frequency))
    return 0;
  const int64_t hold_us = path.min_rtt_us + 2 * std::max(path.rto_us, LEAST_TIMEOUT_US);
  return hold_us * frequency / 1000000;
}

// Marks a receive phase's start as its announcement is read. Where packets
// came out of order since the last phase, a lost segment of the
// announcement held the blocks behind it back until it came again, a round
// trip or a timeout or two after they arrived. They began arriving as the
// client announced, which it does once it has what it waited for: as the
// server last waited on it. The mark is then moved back to then, by no
// more than the longest such hold (a client may pause before it announces).
void mark_receive_start(TcpConnection* c) {
  mark_phase_start(&c->clock, c->out);
  const int64_t now = out_of_order_packets(c->socket);
  if (now > c->out_of_order)
    c->clock.start = std::max(c->waiting.start, c->clock.start - longest_hold_ticks(c->socket));
  if (now >= 0) c->out_of_order = now;
}

// Says the held phase, if any: the client went on without announcing it again.
void say_held_phase(TcpConnection* c) {
  if (!c->first.held) return;
  c->first.held = false;
  c->out.phase_line(Direction::Receive, c->first.size);
  c->out.result(phase_result(c->first.phase, Direction::Receive));
}

// Whether the phase that begins has waited in the socket: the data in it
// last arrived QUEUED_DATA_AGE_US or more ago (never where the system
// does not tell).
bool waited_in_socket(SocketHandle s) {
  TcpPathReading path;
  return read_tcp_path(s, &path) == 0 && path.last_data_age_us >= QUEUED_DATA_AGE_US;
}

// A phase watched by the worker's queue for as long as it lives, with its
// progress as `progress` tells it.
class WatchedPhase {
 public:
  WatchedPhase(ClientQueue* queue, std::function<int64_t()> progress) : queue_(queue) {
    if (queue_ != nullptr) queue_->phase_begins(std::move(progress), 0);
  }
  ~WatchedPhase() {
    if (queue_ != nullptr) queue_->phase_ends();
  }
  WatchedPhase(const WatchedPhase&) = delete;
  WatchedPhase& operator=(const WatchedPhase&) = delete;

 private:
  ClientQueue* queue_;
};

// Receives the phase's blocks under the queue's watch, the bytes so far in
// `count`; how it ended, as the watch tells where it ended the connection.
BlockPhase watched_receive(TcpConnection* c, int32_t size, std::atomic<int64_t>* count) {
  BlockPhase phase;
  {
    const WatchedPhase watched(c->queue,
                               [count] { return count->load(std::memory_order_relaxed); });
    phase =
        receive_marked_blocks(c->socket, &c->carry, c->buffer, size, c->clock, c->timing, count);
  }
  phase.end = why_ended(c->queue, phase.end);
  return phase;
}

// Receives blocks of `size` bytes until one carries the end marker. The
// figure counts every block the client sent, the marked one too. The
// connection goes on only if the phase was whole.
bool receive_phase(TcpConnection* c, int32_t size) {
  if (c->first.held && c->first.size == size) {
    c->first.held = false;  // announced again: the client measures its own turn now
  } else {
    say_held_phase(c);
  }
  mark_receive_start(c);
  if (c->phases++ == 0 && waited_in_socket(c->socket)) {
    std::atomic<int64_t> count{0};
    c->first.phase = watched_receive(c, size, &count);
    c->out_of_order = std::max(c->out_of_order, out_of_order_packets(c->socket));
    mark_start(&c->waiting);
    c->first.size = size;
    c->first.held = true;
    return c->first.phase.completed();
  }
  c->out.phase_line(Direction::Receive, size);
  LiveProgress<int64_t> received(c->out, c->timing.phase_seconds());
  const BlockPhase phase = watched_receive(c, size, &received.count());
  // Losses within the phase are not the next announcement's.
  c->out_of_order = std::max(c->out_of_order, out_of_order_packets(c->socket));
  mark_start(&c->waiting);
  c->out.result(phase_result(phase, Direction::Receive));
  return phase.completed();
}

// Sends blocks of `size` bytes for the phase's length, then the marked last
// block. The connection ends when the phase was cut short.
bool send_phase(TcpConnection* c, int32_t size) {
  say_held_phase(c);
  ++c->phases;
  mark_phase_start(&c->clock, c->out);
  c->out.phase_line(Direction::Send, size);
  LiveProgress<int64_t> sent(c->out, c->timing.phase_seconds());
  BlockPhase phase;
  {
    // The bytes the peer has taken: those handed over less those still
    // unacknowledged, so a peer that reads moves it (where the system
    // does not tell, what was handed over).
    const std::atomic<int64_t>& count = sent.count();
    const SocketHandle s = c->socket;
    const WatchedPhase watched(c->queue, [&count, s] {
      int64_t unacknowledged = 0;
      if (read_unacknowledged_bytes(s, &unacknowledged) != 0) unacknowledged = 0;
      return count.load(std::memory_order_relaxed) - unacknowledged;
    });
    phase = timed_send(c->socket, c->buffer, size, c->clock, c->timing, MarkedBlock::InInterval,
                       &sent.count());
  }
  mark_start(&c->waiting);
  phase.end = why_ended(c->queue, phase.end);
  DirectionResult result = phase_result(phase, Direction::Send);
  // What it sent again, and on a path with a real round trip, whether the
  // figure is the buffers'.
  if (result.completed()) add_send_notes(phase, SOCKET_BUFFER_SIZE, &result);
  c->out.result(result);
  return result.completed();
}

}  // namespace

void serve_tcp_connection(SocketHandle connection, char* buffer, CarryOver* carry,
                          const BenchmarkSettings& settings, ServerReport& out,
                          ClientQueue* queue) {
  carry->clear();  // nothing of an earlier client's
  TcpConnection c{connection, buffer,      *carry, settings.timing, out, queue, IntervalClock(),
                  0,          HeldPhase(), 0,      IntervalClock()};
  const Command commands[] = {
      {CMD_CLIENT_SENDS, TEST_BUFFER_SIZE, ServerPhase::Receiving, nullptr,
       [&](uint32_t size) { return receive_phase(&c, static_cast<int32_t>(size)); }},
      {CMD_CLIENT_RECEIVES, TEST_BUFFER_SIZE, ServerPhase::Sending, nullptr,
       [&](uint32_t size) { return send_phase(&c, static_cast<int32_t>(size)); }},
  };
  obey_commands(connection, out, commands, 2, settings.timing, queue, carry);
  say_held_phase(&c);
}

void tcp_server_thread(const BenchmarkSettings& settings) {
  ServerReport out(settings, Protocol::Tcp);
  BlockBuffer buffer;
  SocketOwner listener;
  if (!set_up_server(out, settings.tcp_port, settings.local_address, Call::Socket, Call::Bind,
                     &buffer, &listener))
    return;
  CarryOver carry(CARRY_OVER_SIZE);
  if (!carry.ready()) {
    out.no_memory();
    return;
  }
  serve_clients(listener.get(), out, settings.timing,
                [&](SocketHandle connection, uint32_t, ClientQueue& queue) {
                  serve_tcp_connection(connection, buffer.get(), &carry, settings, out, &queue);
                });
}

}  // namespace throva

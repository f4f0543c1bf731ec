// The TCP block loops. They are the hot paths of the benchmark: sending,
// one block loop per block; receiving, one call per read of what has
// arrived (up to the block buffer) and a look at the first byte of each
// block in it; and nothing else but a look at the phase's end or its
// cut-off (one look at the coarse clock each, a counter reading in
// the phase's last stretch), and a counter reading after each partial
// transfer or wake.
#include "tcp/block_phases.h"

#include <algorithm>

#include "net/control_message.h"
#include "net/deadline.h"
#include "net/sockets.h"
#include "net/transfer.h"
#include "platform/counter.h"
#include "tcp/bulk_low_mark.h"
#include "tcp/delivery.h"

namespace throva {

namespace {

// Sends unmarked blocks until the phase's end (`watch`), a look after each
// block: Moved, or what ended the phase first (a broken connection does
// not heal). A block that stalls is cut off inside it; the phase's end
// comes before its cut-off, so whole blocks need that look only once the
// end has come: a phase whose host was held up (stopped) past the cut-off
// is cut off then, not counted as whole.
Outcome send_until_end(SocketHandle s, char* buffer, int32_t size, PhaseWatch* watch,
                       int64_t* total, std::atomic<int64_t>* progress) {
  buffer[0] = MORE_BLOCKS;
  while (!watch->over()) {
    const Outcome sent = send_block(s, buffer, size, watch);
    if (!sent.moved()) return sent;
    *total += size;
    if (progress != nullptr) progress->store(*total, std::memory_order_relaxed);
  }
  if (watch->past_cut_off()) return watch->give_up(Ending::PastDeadline);
  return outcome::moved(0);
}

// The marked last block, under the phase's cut-off too.
Outcome send_last_block(SocketHandle s, char* buffer, int32_t size, PhaseWatch* watch) {
  buffer[0] = LAST_BLOCK;
  return send_block(s, buffer, size, watch);
}

// The interval of a sending phase whose every byte the peer has just
// acknowledged: from its first acknowledgement to its last (tcp/delivery),
// from the socket's reading now. -1 when the clock fails.
int32_t acknowledged_units(SocketHandle s, const IntervalClock& clock) {
  int64_t now = 0, frequency = 0;
  if (!read_counter(&now) || !read_counter_frequency(&frequency) || frequency <= 0) return -1;
  TcpPathReading path;
  const int64_t ticks = read_tcp_path(s, &path) == 0
                            ? acknowledged_ticks(clock.start, now, frequency, path)
                            : now - clock.start;
  return ticks_to_units(ticks, frequency, UNITS_PER_SECOND);
}

// Where the socket tells what its peer acknowledged: after the phase's
// end, the marked block, and then the wait until the peer has acknowledged
// every byte. The figure counts every block, the marked one too, over the time
// from the first acknowledgement to the last, as the receiver counts them
// over the time from the first arrival to the last. Cut short, it counts
// what the peer had acknowledged by the stop, over the time to the stop.
void finish_delivered(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock,
                      PhaseWatch* watch, int64_t handed_over, int64_t delivered, int32_t stopped,
                      BlockPhase* phase) {
  phase->total = delivered;
  phase->elapsed = stopped;
  if (!phase->end.moved()) return;
  // The marked block's last short segment goes out with it, not a round
  // trip later when all before it is acknowledged (Nagle's rule): the
  // phase would end with a pause of our own making.
  const bool pushed = set_no_delay(s, true) == 0;
  phase->end = send_last_block(s, buffer, size, watch);
  if (phase->end.moved()) phase->end = wait_until_delivered(s, watch);
  if (pushed) set_no_delay(s, false);
  if (!phase->end.moved()) return;
  phase->total = handed_over + size;
  phase->elapsed = acknowledged_units(s, clock);
}

}  // namespace

BlockPhase timed_send(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock,
                      const Timing& timing, MarkedBlock marked, std::atomic<int64_t>* progress) {
  BlockPhase phase;
  WindowWatch watch = watch_window(s);
  PhaseWatch peer_watch(s, clock, timing);
  int64_t handed_over = 0;
  phase.end = send_until_end(s, buffer, size, &peer_watch, &handed_over, progress);
  // The stop.
  const int32_t stopped = elapsed_units(clock, UNITS_PER_SECOND);
  watch_stop(s, &watch);
  bool known = false;
  const int64_t delivered = delivered_bytes(s, handed_over, &known);
  if (known) {
    finish_delivered(s, buffer, size, clock, &peer_watch, handed_over, delivered, stopped, &phase);
  } else {
    // What was handed over, over the time to the stop or past the marked
    // block (`marked`).
    phase.total = handed_over;
    if (marked == MarkedBlock::AfterInterval) phase.elapsed = stopped;
    if (phase.end.moved()) phase.end = send_last_block(s, buffer, size, &peer_watch);
    if (marked == MarkedBlock::InInterval) phase.elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  }
  phase.verdict = judge_phase(s, watch, phase.total, phase.elapsed);
  TcpPathReading now;
  if (watch.known && read_tcp_path(s, &now) == 0)
    phase.retransmits = retransmits_between(watch.start, now);
  // A peer that did not read held the phase past its end: counted to the
  // stop, or past the marked block where that is in the interval.
  const int32_t ran = known || marked == MarkedBlock::AfterInterval ? stopped : phase.elapsed;
  if (ran != -1)
    phase.waited_seconds = peer_wait_seconds(ran, timing.phase_ms, peer_window_us(s, watch));
  return phase;
}

BlockPhase receive_marked_blocks(SocketHandle s, CarryOver* carry, char* buffer, int32_t size,
                                 const IntervalClock& clock, const Timing& timing,
                                 std::atomic<int64_t>* progress) {
  BlockPhase phase;
  PhaseWatch watch(s, clock, timing);
  int64_t received = 0;  // the phase's bytes so far
  int to_block = 0;      // from the next byte read to the next block's first byte
  int marked_left = -1;  // once the marked block has begun: its bytes still to come
  BulkLowMark low_mark(s, clock, timing);
  for (;;) {
    low_mark.look(received);
    // Past the marked block's start, no more than the rest of it is read.
    const int room = marked_left > 0 ? marked_left : TEST_BUFFER_SIZE;
    const Outcome read = receive_arrived(s, carry, buffer, room, &watch);
    if (!read.moved()) {
      phase.end = read;
      break;
    }
    int count = static_cast<int>(read.count);
    if (marked_left > 0) {
      marked_left -= count;
    } else {
      int at = to_block;
      while (at < count && buffer[at] == MORE_BLOCKS) at += size;
      if (at >= count) {
        to_block = at - count;
      } else if (at + size <= count) {
        // The whole marked block: what follows it is the peer's next message.
        carry->keep(buffer + at + size, count - at - size);
        count = at + size;
        marked_left = 0;
      } else {
        marked_left = at + size - count;  // the marked block begins here
      }
    }
    received += count;
    // Whole blocks only; once the marked block is in, every block is whole.
    phase.total = received - received % size;
    if (progress != nullptr) progress->store(phase.total, std::memory_order_relaxed);
    if (marked_left == 0) break;  // the marked block: the phase is whole
    // Blocks arriving slowly are looked at too, each read of them.
    if (watch.past_cut_off()) {
      phase.end = watch.give_up(Ending::PastDeadline);
      break;
    }
  }
  phase.elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  return phase;
}

int64_t first_arrival_mark(SocketHandle s, int64_t asked, const TcpPathReading& at_request,
                           int64_t readable) {
  TcpPathReading now;
  if (read_tcp_path(s, &now) != 0) return asked;
  const bool resent = at_request.retransmitted_segments >= 0 && now.retransmitted_segments >= 0 &&
                      now.retransmitted_segments != at_request.retransmitted_segments;
  if (resent) return readable;
  int64_t frequency = 0;
  if (now.min_rtt_us <= 0 || !read_counter_frequency(&frequency)) return asked;
  return std::min(readable, asked + now.min_rtt_us * frequency / 1000000);
}

Outcome await_first_bytes(SocketHandle s, const CarryOver& carry, const Timing& timing) {
  if (!carry.empty()) return outcome::moved(0);
  PhaseWatch watch(s, wait_for(timing.silence_ms, timing));
  return watch.until_readable();
}

}  // namespace throva

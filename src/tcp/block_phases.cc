// The TCP block loops. They are the hot paths of the benchmark: one block
// loop per block and nothing else but the timer's flag and the coarse
// clock's reading (one relaxed load each), and a counter reading after
// each partial transfer or wake.
#include "tcp/block_phases.h"

#include "measure/coarse_clock.h"
#include "measure/phase_timer.h"
#include "net/control_message.h"
#include "net/sockets.h"
#include "net/transfer.h"
#include "platform/counter.h"
#include "tcp/delivery.h"

namespace {

// The counter reading at which a phase that began at `clock`'s mark is cut
// off, or NO_DEADLINE when the counter cannot say.
int64_t overrun_deadline(const IntervalClock& clock, const Timing& timing) {
  int64_t frequency = 0;
  if (!read_counter_frequency(&frequency) || frequency <= 0) return NO_DEADLINE;
  return clock.start + frequency * (timing.phase_seconds + timing.overrun_seconds);
}

// A phase's watch on its deadline, whatever the peer's pace: for as long as
// it lives the connection's blocked calls wake every second to look at the
// deadline (net/transfer.h), and `past()` is the per-block look, one load
// of the coarse clock. Without a deadline (the counter cannot say) the
// connection stays on its silence limit and nothing is ever past.
class DeadlineWatch {
 public:
  DeadlineWatch(SocketHandle s, const IntervalClock& clock, const Timing& timing)
      : socket_(s),
        silence_seconds_(timing.silence_seconds),
        deadline_(overrun_deadline(clock, timing)),
        coarse_(start_coarse_clock()) {
    if (deadline_ != NO_DEADLINE && wake_each_second(s) != 0) deadline_ = NO_DEADLINE;
  }
  ~DeadlineWatch() {
    if (deadline_ != NO_DEADLINE) set_silence_limit(socket_, silence_seconds_);
  }
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  int64_t deadline() const { return deadline_; }
  int silence_seconds() const { return silence_seconds_; }
  bool past() const { return coarse_ ? coarse_past(deadline_) : past_deadline(deadline_); }

 private:
  SocketHandle socket_;
  int silence_seconds_;
  int64_t deadline_;
  bool coarse_;  // the coarse clock runs; else each look reads the counter
};

// Sends unmarked blocks until the timer fires: Moved, or what ended the
// phase first (a broken connection does not heal).
Outcome send_until_timer(SocketHandle s, char* buffer, int32_t size, const DeadlineWatch& watch,
                         int64_t* total, std::atomic<int64_t>* progress) {
  buffer[0] = MORE_BLOCKS;
  while (!phase_over()) {
    const Outcome sent = send_block(s, buffer, size, watch.deadline(), watch.silence_seconds());
    if (!sent.moved()) return sent;
    *total += size;
    // The timer's flag is the process's: another worker's phase may clear
    // it. The deadline holds anyway.
    if (watch.past()) return end_connection(s, Ending::PastDeadline);
    if (progress != nullptr) progress->store(*total, std::memory_order_relaxed);
  }
  return moved(0);
}

// The marked last block, under the phase's cut-off too.
Outcome send_last_block(SocketHandle s, char* buffer, int32_t size, const DeadlineWatch& watch) {
  buffer[0] = LAST_BLOCK;
  return send_block(s, buffer, size, watch.deadline(), watch.silence_seconds());
}

}  // namespace

BlockPhase timed_send(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock,
                      const Timing& timing, MarkedBlock marked,
                      std::atomic<int64_t>* progress) {
  BlockPhase phase;
  const WindowWatch watch = watch_window(s);
  const DeadlineWatch deadline(s, clock, timing);
  int64_t handed_over = 0;
  phase.end = send_until_timer(s, buffer, size, deadline, &handed_over, progress);
  // The stop: what the peer has by now, not what still waits in our socket.
  bool known = false;
  phase.total = delivered_bytes(s, handed_over, &known);
  phase.verdict = judge_phase(s, watch, clock, phase.total);
  const bool interval_ends_now = known || marked == MarkedBlock::AfterInterval;
  if (interval_ends_now) phase.elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  if (phase.end.moved()) phase.end = send_last_block(s, buffer, size, deadline);
  if (!interval_ends_now) phase.elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  // A peer that did not read held the phase past its end.
  if (phase.elapsed != -1)
    phase.waited_seconds = peer_wait_seconds(phase.elapsed, timing.phase_seconds, peer_window_us(s, watch));
  return phase;
}

BlockPhase receive_marked_blocks(SocketHandle s, char* buffer, int32_t size,
                                 const IntervalClock& clock, const Timing& timing,
                                 std::atomic<int64_t>* progress) {
  BlockPhase phase;
  const DeadlineWatch watch(s, clock, timing);
  for (;;) {
    const Outcome received =
        receive_block(s, buffer, size, watch.deadline(), watch.silence_seconds());
    if (!received.moved()) {
      phase.end = received;
      break;
    }
    phase.total += size;
    if (progress != nullptr) progress->store(phase.total, std::memory_order_relaxed);
    if (buffer[0] != MORE_BLOCKS) break;  // the marked block: the phase is whole
    // Whole blocks arriving slowly are looked at too, each of them.
    if (watch.past()) {
      phase.end = end_connection(s, Ending::PastDeadline);
      break;
    }
  }
  phase.elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  return phase;
}

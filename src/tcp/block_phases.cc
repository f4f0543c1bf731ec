// The TCP block loops. They are the hot paths of the benchmark: one block
// loop per block and nothing else but the timer's flag and, when receiving,
// one counter reading per 64 KiB (and one after each partial transfer).
#include "tcp/block_phases.h"

#include "measure/phase_timer.h"
#include "net/control_message.h"
#include "net/sockets.h"
#include "net/test_buffer.h"
#include "net/transfer.h"
#include "platform/counter.h"

namespace {

// The counter reading at which a phase that began at `clock`'s mark is cut
// off, or NO_DEADLINE when the counter cannot say.
int64_t overrun_deadline(const IntervalClock& clock, const Timing& timing) {
  int64_t frequency = 0;
  if (!read_counter_frequency(&frequency) || frequency <= 0) return NO_DEADLINE;
  return clock.start + frequency * (timing.phase_seconds + timing.overrun_seconds);
}

// A phase cut off past its overrun limit ends its connection.
Outcome cut_off(SocketHandle s) {
  shutdown_socket(s);
  return ended(Ending::PastDeadline);
}

// Sends unmarked blocks until the timer fires: Moved, or what ended the
// phase first (a broken connection does not heal).
Outcome send_until_timer(SocketHandle s, char* buffer, int32_t size, int64_t deadline,
                         int64_t* total, std::atomic<int64_t>* progress) {
  buffer[0] = MORE_BLOCKS;
  while (!phase_over()) {
    const Outcome sent = send_block(s, buffer, size, deadline);
    if (sent.ending == Ending::PastDeadline) return cut_off(s);
    if (!sent.moved()) return sent;
    *total += size;
    if (progress != nullptr) progress->store(*total, std::memory_order_relaxed);
  }
  return moved(0);
}

Outcome send_last_block(SocketHandle s, char* buffer, int32_t size) {
  buffer[0] = LAST_BLOCK;
  return send_once(s, buffer, size);
}

}  // namespace

BlockPhase timed_send(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock,
                      const Timing& timing, MarkedBlock marked,
                      std::atomic<int64_t>* progress) {
  BlockPhase phase;
  const WindowWatch watch = watch_window(s);
  phase.end = send_until_timer(s, buffer, size, overrun_deadline(clock, timing), &phase.total,
                               progress);
  phase.verdict = judge_phase(s, watch, clock, phase.total);
  if (marked == MarkedBlock::AfterInterval) phase.elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  if (phase.end.moved()) phase.end = send_last_block(s, buffer, size);
  if (marked == MarkedBlock::InInterval) phase.elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  return phase;
}

BlockPhase receive_marked_blocks(SocketHandle s, char* buffer, int32_t size,
                                 const IntervalClock& clock, const Timing& timing,
                                 std::atomic<int64_t>* progress) {
  BlockPhase phase;
  const int64_t deadline = overrun_deadline(clock, timing);
  // The clock is read once per test buffer's worth of blocks, so that small
  // blocks do not pay for it.
  const int32_t blocks_per_check = size < TEST_BUFFER_SIZE ? TEST_BUFFER_SIZE / size : 1;
  int32_t until_check = blocks_per_check;
  for (;;) {
    const Outcome received = receive_block(s, buffer, size, deadline);
    if (received.ending == Ending::PastDeadline) {
      phase.end = cut_off(s);
      break;
    }
    if (!received.moved()) {
      phase.end = received;
      break;
    }
    phase.total += size;
    if (progress != nullptr) progress->store(phase.total, std::memory_order_relaxed);
    if (buffer[0] != MORE_BLOCKS) break;  // the marked block: the phase is whole
    if (--until_check > 0) continue;
    until_check = blocks_per_check;
    if (past_deadline(deadline)) {
      phase.end = cut_off(s);
      break;
    }
  }
  phase.elapsed = elapsed_units(clock, UNITS_PER_SECOND);
  return phase;
}

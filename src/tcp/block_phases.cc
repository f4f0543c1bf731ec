// The TCP block loops. They are the hot paths of the benchmark: one block
// loop per block and nothing else but the timer's flag and, when receiving,
// one counter reading per 64 KiB (and one after each partial transfer).
#include "tcp/block_phases.h"

#include <cstdio>

#include "measure/phase_timer.h"
#include "net/control_message.h"
#include "net/test_buffer.h"
#include "net/transfer.h"
#include "platform/counter.h"

int phase_overrun_seconds = 60;

namespace {

// The counter reading at which a phase that began at `clock`'s mark is cut
// off, or NO_DEADLINE when the counter cannot say.
int64_t overrun_deadline(const IntervalClock& clock) {
  int64_t frequency = 0;
  if (!read_counter_frequency(&frequency) || frequency <= 0) return NO_DEADLINE;
  return clock.start + frequency * (timed_phase_seconds + phase_overrun_seconds);
}

// Ends a connection whose phase ran too long, with one line.
void cut_off(SocketHandle s, const char* phase) {
  std::printf("\n%s phase still running %d seconds after its end, connection ended.", phase,
              phase_overrun_seconds);
  std::fflush(stdout);
  shutdown_socket(s);
}

}  // namespace

BlockPhase send_timed_blocks(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock) {
  BlockPhase phase;
  const int64_t deadline = overrun_deadline(clock);
  buffer[0] = MORE_BLOCKS;
  while (!phase_over()) {
    // A broken connection does not heal: its first failure ends the phase.
    const long last = send_block(s, buffer, size, deadline);
    if (last == PAST_DEADLINE) cut_off(s, "Send");
    if (last <= 0) return phase;
    phase.total += size;
  }
  phase.completed = true;
  return phase;
}

int send_last_block(SocketHandle s, char* buffer, int32_t size) {
  buffer[0] = LAST_BLOCK;
  return send_once(s, buffer, size) == 0 ? 0 : -1;
}

BlockPhase receive_marked_blocks(SocketHandle s, char* buffer, int32_t size,
                                 const IntervalClock& clock) {
  BlockPhase phase;
  const int64_t deadline = overrun_deadline(clock);
  // The clock is read once per test buffer's worth of blocks, so that small
  // blocks do not pay for it.
  const int32_t blocks_per_check = size < TEST_BUFFER_SIZE ? TEST_BUFFER_SIZE / size : 1;
  int32_t until_check = blocks_per_check;
  for (;;) {
    const long last = receive_block(s, buffer, size, deadline);
    if (last == PAST_DEADLINE) cut_off(s, "Receive");
    if (last <= 0) return phase;
    phase.total += size;
    if (buffer[0] != MORE_BLOCKS) break;
    if (--until_check > 0) continue;
    until_check = blocks_per_check;
    if (past_deadline(deadline)) {
      cut_off(s, "Receive");
      return phase;
    }
  }
  phase.completed = true;
  return phase;
}

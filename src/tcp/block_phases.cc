// The TCP block loops. They are the hot paths of the benchmark: one block
// loop per block and nothing else but the timer's flag and the coarse
// clock's reading (one relaxed load each), and a counter reading after
// each partial transfer or wake.
#include "tcp/block_phases.h"

#include <cstdio>

#include "measure/coarse_clock.h"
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

// A phase's watch on its deadline, whatever the peer's pace: for as long as
// it lives the connection's blocked calls wake every second to look at the
// deadline (net/transfer.h), and `past()` is the per-block look, one load
// of the coarse clock. Without a deadline (the counter cannot say) the
// connection stays on its silence limit and nothing is ever past.
class DeadlineWatch {
 public:
  DeadlineWatch(SocketHandle s, const IntervalClock& clock)
      : socket_(s), deadline_(overrun_deadline(clock)), coarse_(start_coarse_clock()) {
    if (deadline_ != NO_DEADLINE && wake_each_second(s) != 0) deadline_ = NO_DEADLINE;
  }
  ~DeadlineWatch() {
    if (deadline_ != NO_DEADLINE) wake_at_silence_limit(socket_);
  }
  DeadlineWatch(const DeadlineWatch&) = delete;
  DeadlineWatch& operator=(const DeadlineWatch&) = delete;

  int64_t deadline() const { return deadline_; }
  bool past() const { return coarse_ ? coarse_past(deadline_) : past_deadline(deadline_); }

 private:
  SocketHandle socket_;
  int64_t deadline_;
  bool coarse_;  // the coarse clock runs; else each look reads the counter
};

}  // namespace

BlockPhase send_timed_blocks(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock) {
  BlockPhase phase;
  const DeadlineWatch watch(s, clock);
  buffer[0] = MORE_BLOCKS;
  while (!phase_over()) {
    // A broken connection does not heal: its first failure ends the phase.
    const long last = send_block(s, buffer, size, watch.deadline());
    if (last == PAST_DEADLINE) cut_off(s, "Send");
    if (last <= 0) return phase;
    phase.total += size;
    // The timer's flag is the process's: another worker's phase may clear
    // it. The deadline holds anyway.
    if (watch.past()) {
      cut_off(s, "Send");
      return phase;
    }
  }
  phase.completed = true;
  return phase;
}

int send_last_block(SocketHandle s, char* buffer, int32_t size, const IntervalClock& clock) {
  const DeadlineWatch watch(s, clock);
  buffer[0] = LAST_BLOCK;
  const long last = send_block(s, buffer, size, watch.deadline());
  if (last == PAST_DEADLINE) cut_off(s, "Send");
  return last > 0 ? 0 : -1;
}

BlockPhase receive_marked_blocks(SocketHandle s, char* buffer, int32_t size,
                                 const IntervalClock& clock) {
  BlockPhase phase;
  const DeadlineWatch watch(s, clock);
  for (;;) {
    const long last = receive_block(s, buffer, size, watch.deadline());
    if (last == PAST_DEADLINE) cut_off(s, "Receive");
    if (last <= 0) return phase;
    phase.total += size;
    if (buffer[0] != MORE_BLOCKS) break;
    // Whole blocks arriving slowly are looked at too, each of them.
    if (watch.past()) {
      cut_off(s, "Receive");
      return phase;
    }
  }
  phase.completed = true;
  return phase;
}

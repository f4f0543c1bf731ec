// The roles' shared phase steps.
#include "role/phase_steps.h"

#include "measure/phase_timer.h"
#include "net/transfer.h"

void mark_phase_start(IntervalClock* clock, Reporter& out) {
  if (mark_start(clock) != 0) out.timer_error();
}

bool start_timer(int seconds, Reporter& out) {
  if (start_phase_timer(seconds) == 0) return true;
  out.no_timer_thread();
  return false;
}

bool send_or_report(SocketHandle s, uint32_t command, uint32_t value, Reporter& out) {
  const Outcome sent = send_message(s, command, value);
  out.early_end(sent, "");
  return sent.moved();
}

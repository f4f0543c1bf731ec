// The roles' shared phase steps.
#include "role/phase_steps.h"

#include "net/transfer.h"

namespace throva {

// Nothing is returned, so a caller learns of a failed clock only through the report.
void mark_phase_start(IntervalClock* clock, Report& out) {
  if (mark_start(clock) != 0) out.timer_error();
}

bool send_or_report(SocketHandle s, uint32_t command, uint32_t value, Report& out,
                    ClientQueue* queue) {
  const Outcome sent = send_message(s, command, value);
  // The report gets the outcome of a successful send too; the return value depends on `sent`
  // alone.
  out.connection_ended(why_ended(queue, sent));
  return sent.moved();
}

}  // namespace throva

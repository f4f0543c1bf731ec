// Giving up on a peer.
#include "net/deadline.h"

#include "platform/counter.h"

int64_t phase_cut_off(int64_t start, const Timing& timing) {
  int64_t frequency = 0;
  if (!read_counter_frequency(&frequency) || frequency <= 0) return NO_DEADLINE;
  return start + frequency * timing.phase_seconds + frequency * timing.overrun_ms / 1000;
}

bool past_deadline(int64_t deadline) {
  int64_t now = 0;
  return deadline != NO_DEADLINE && read_counter(&now) && past_deadline_at(deadline, now);
}

int keep_silence_limit(SocketHandle s, int64_t silence_ms) {
  return set_silence_limit_ms(s, silence_ms);
}

int wake_each_second(SocketHandle s) { return set_silence_limit(s, WAKE_SECONDS); }

Outcome end_connection(SocketHandle s, Ending ending) {
  shutdown_socket(s);
  return ended(ending);
}

Outcome after_quiet_wake(SocketHandle s, int64_t deadline, int64_t silence_ms, int* quiet_wakes) {
  if (past_deadline(deadline)) return end_connection(s, Ending::PastDeadline);
  if (++*quiet_wakes * WAKE_SECONDS * int64_t{1000} < silence_ms) return moved(0);
  return end_connection(s, Ending::PeerSilent);
}

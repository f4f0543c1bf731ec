// The retransmissions of a sending phase.
#include "tcp/retransmits.h"

namespace throva {

Retransmits retransmits_between(const TcpPathReading& start, const TcpPathReading& end) {
  Retransmits r;
  if (start.retransmitted_segments < 0 || end.retransmitted_segments < 0 ||
      start.data_segments_sent < 0 || end.data_segments_sent < 0)
    return r;
  // The counters are 32 bits wide: a difference across their wrap is
  // still the count, taken modulo 2^32.
  constexpr int64_t WRAP = int64_t{1} << 32;
  r.segments = (end.retransmitted_segments - start.retransmitted_segments + WRAP) % WRAP;
  r.sent = (end.data_segments_sent - start.data_segments_sent + WRAP) % WRAP;
  return r;
}

}  // namespace throva

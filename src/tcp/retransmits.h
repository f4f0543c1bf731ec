// What a TCP sending phase had to send again: the data segments it sent
// and the retransmissions among them, from two readings of its socket
// (platform's TcpPathReading) at the phase's start and at its end. Pure;
// any thread.
#ifndef THROVA_TCP_RETRANSMITS_H
#define THROVA_TCP_RETRANSMITS_H

#include <cstdint>

#include "platform/platform.h"

namespace throva {

struct Retransmits {
  int64_t segments = -1;  // sent again in the phase; -1 where the system does not tell
  int64_t sent = 0;       // data segments sent in the phase, those sent again included
};

// The counts between the readings `start` and `end` of one socket, across
// the system's 32-bit wrap; unknown where either reading lacks them.
Retransmits retransmits_between(const TcpPathReading& start, const TcpPathReading& end);

}  // namespace throva

#endif

// Sending test datagrams, with the failures of one phase kept small: each
// distinct error code is reported once per phase, and the number of failed
// attempts once when the phase ends, so that a path that refuses every
// datagram adds a few lines, not one per attempt. A SendFailures belongs to
// the one thread running the phase.
#ifndef THROVA_NET_DATAGRAM_SEND_H
#define THROVA_NET_DATAGRAM_SEND_H

#include <cstdint>

#include "platform/platform.h"

struct SendFailures {
  static constexpr int KINDS = 8;  // distinct codes reported; more are only counted
  uint32_t attempts = 0;           // failed send-to calls this phase
  int codes[KINDS] = {};
  int kinds = 0;
};

// Sends one datagram of `size` bytes from `buffer` to address:port (size
// 1 to LARGEST_DATAGRAM_SIZE). Returns true when the system took it whole;
// otherwise counts the failure, printing "sendto(): error code N" the first
// time N appears in this phase.
bool send_test_datagram(SocketHandle s, const char* buffer, int size, uint32_t address,
                        uint16_t port, SendFailures* failures);

// At the end of a phase: "sendto() failed N times." when any attempt failed.
void report_send_failures(const SendFailures& failures);

#endif

// The timed datagram loop of the UDP benchmark, shared by its client and
// its control server: test datagrams through the receiver's `udp_socket`
// to one address at the benchmark's UDP port until the timer fires. It
// touches only the buffer handed to it and reads `stop_flag`; any thread.
#ifndef THROVA_UDP_DATAGRAM_PHASE_H
#define THROVA_UDP_DATAGRAM_PHASE_H

#include <cstdint>

#include "net/datagram_send.h"

// Sends datagrams of `size` bytes marked "more" to `address` (network byte
// order) until the timer fires (the caller has started it and marked its
// clock), one batch per pass, so the phase overruns its timer by at most
// one batch. Failed calls are kept in `failures` (fresh for the phase) and
// print one line per error code and, at the end, their count (unless
// `failures` is quiet). Returns the number of datagrams the system took.
uint32_t send_timed_datagrams(char* buffer, int32_t size, uint32_t address,
                              SendFailures* failures);

#endif

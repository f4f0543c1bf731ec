// Sending test datagrams in batches, many per system call where the
// system allows it: one segmented send (each segment one datagram on the
// wire), else one multi-message send, else one datagram per call. A sender
// remembers for its socket and destination the size from which the route
// refused segmentation. The failures of one phase are kept small: each
// distinct error code is reported once per phase, and the number of
// datagrams not sent once when the phase ends, so that a path that refuses
// every datagram adds a few lines, not one per attempt. A DatagramSender
// and a SendFailures belong to the one thread running the phase.
#ifndef THROVA_NET_DATAGRAM_SEND_H
#define THROVA_NET_DATAGRAM_SEND_H

#include <cstdint>

#include "platform/platform.h"

struct DatagramSender {
  SocketHandle socket;
  uint32_t address;  // network byte order
  uint16_t port;
  int32_t unsegmented_from = INT32_MAX;  // sizes the route would not segment
};

struct SendFailures {
  static constexpr int KINDS = 8;  // distinct codes reported; more are only counted
  uint32_t datagrams = 0;          // datagrams not sent by failed calls this phase
  int codes[KINDS] = {};
  int kinds = 0;
  bool quiet = false;  // counted, not reported (a phase whose lines are not shown)
};

// How many datagrams of `size` bytes one call carries: as many as fit in
// the largest IPv4 datagram (65507 bytes), at most LARGEST_DATAGRAM_BATCH,
// at least one.
int datagram_batch(int32_t size);

// Sends one batch of datagrams of `size` bytes (1 to LARGEST_DATAGRAM_SIZE),
// each the first `size` bytes of `buffer`, to the sender's destination.
// Returns how many the system took; a failed call returns 0 and is counted
// in `failures`, printing "sendto(): error code N" the first time N
// appears in this phase.
uint32_t send_test_datagrams(DatagramSender* sender, const char* buffer, int32_t size,
                             SendFailures* failures);

// At the end of a phase: "sendto() failed for N datagrams." when any
// call failed.
void report_send_failures(const SendFailures& failures);

// The lines a phase's failures print, codes and count (none when quiet).
int failure_lines(const SendFailures& failures);

#endif

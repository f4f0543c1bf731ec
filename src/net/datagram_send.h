// Sending test datagrams in batches, many per system call where the
// system allows it: one segmented send (each segment one datagram on the
// wire), else one multi-message send, else one datagram per call. A
// datagram that this host's own send queue refuses is not sent: the sender
// waits for room, and the next call sends it. A sender remembers for its
// socket and destination the size from which the route refused
// segmentation, how often the queue refused, and the failures of its phase.
// It numbers its datagrams from 0, each in its own head (net/datagram_head)
// with the time it was sent: a call's start, and for each datagram after
// the call's first, its place in the call at the pace of the call before
// (so that the datagrams of a call that takes long are not all stamped
// alike). A sender is made for one phase.
// A DatagramSender belongs to the one thread running the phase; it prints
// nothing.
#ifndef THROVA_NET_DATAGRAM_SEND_H
#define THROVA_NET_DATAGRAM_SEND_H

#include <cstdint>

#include "net/datagram_head.h"
#include "platform/failure_list.h"
#include "platform/platform.h"

namespace throva {

struct DatagramSender {
  DatagramSender(SocketHandle s, uint32_t to_address, uint16_t to_port)
      : socket(s), to{to_address, to_port} {}

  SocketHandle socket;
  DatagramTarget to;
  int32_t unsegmented_from = INT32_MAX;  // sizes the route would not segment
  bool sent_before = false;              // a batch has been handed over
  int64_t queue_capacity = 0;   // what the host's queue held when it last refused (0: never)
  int64_t datagram_charge = 0;  // what one datagram adds to that, at the most seen
  uint32_t refusals = 0;        // calls this host's full send queue refused
  FailureList failures;         // datagrams not sent, by error code
  uint32_t next_number = 0;     // the next datagram's number
  int64_t pace_ns = 0;          // per datagram of the last call that sent any
  char heads[LARGEST_DATAGRAM_BATCH * DATAGRAM_HEAD_SIZE] = {};
};

// How many datagrams of `size` bytes one segmented call carries: as many
// as fit in the largest IPv4 datagram (65507 bytes), at most
// LARGEST_DATAGRAM_BATCH, at least one. Sizes of which only one fits go as
// separate messages.
int datagram_batch(int32_t size);

// Sends one batch of datagrams of `size` bytes (1 to LARGEST_DATAGRAM_SIZE),
// each the first `size` bytes of `buffer` with a head of its own where
// `size` has room for one (the first in `buffer` itself, which is the
// sender's to write), to the sender's destination:
// segmented (datagram_batch(size) of them) where more than one fits, the
// route takes them and the batch before has already left this host, else
// up to LARGEST_DATAGRAM_BATCH separate ones. A queue that still holds
// datagrams is one the link drains slower than the host fills it, and such
// a queue may keep some segments of a batch and drop the rest in silence;
// a separate datagram it refuses is refused aloud. Once it has refused,
// only as many go as fit in the room it has left, so that no datagram is
// cut into IP fragments of which the queue keeps only the first. Returns
// how many the system took: where the host's queue refused one, or had no
// room, the batch ends there after a short wait; those a failed call did
// not send are counted, with the call's code, in the sender's failures.
uint32_t send_test_datagrams(DatagramSender* sender, char* buffer, int32_t size);

}  // namespace throva

#endif

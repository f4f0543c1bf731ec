// The head of THROVA's own test datagrams, after their end marker: a tag
// that tells them from a peer's pseudo-random filler, the datagram's number
// within its phase and the time its sender sent it, in nanoseconds of the
// sender's own monotonic clock (only differences between two of a phase's
// times mean anything). The filler follows as before. Pure; any thread.
#ifndef THROVA_NET_DATAGRAM_HEAD_H
#define THROVA_NET_DATAGRAM_HEAD_H

#include <cstdint>

namespace throva {

// The end marker (byte 0), then the tag (4 bytes), the number (4) and the
// send time (8), each big-endian. Datagrams shorter than this carry none.
constexpr int DATAGRAM_HEAD_SIZE = 17;

struct DatagramHead {
  uint32_t number = 0;
  int64_t sent_ns = 0;
};

// Writes the marker byte (0), the tag, `number` and `sent_ns` into the
// DATAGRAM_HEAD_SIZE bytes at `at`.
void write_datagram_head(char* at, uint32_t number, int64_t sent_ns);

// Whether the `length` bytes at `datagram` begin with a head (the tag
// after the marker), and if so what it says.
bool read_datagram_head(const char* datagram, int64_t length, DatagramHead* head);

// The monotonic clock the heads' times are read from, in nanoseconds;
// false when it cannot be read.
bool read_monotonic_ns(int64_t* ns);

}  // namespace throva

#endif

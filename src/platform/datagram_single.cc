// Datagram batches of one: where the system has no call that moves many
// datagrams at once (Windows, POSIX systems other than Linux), a batch is a
// single send-to or receive, built on the seam's own one-datagram calls.
#include "platform/platform.h"

namespace throva {

Outcome send_datagram_batch(SocketHandle s, const char* data, int size, int,
                            const DatagramTarget& to, bool segmented, const char*, int) {
  // The caller has put the one datagram's head in `data`.
  if (segmented) return outcome::ended(Ending::Refused);
  // A datagram socket has no peer to fall silent: a send that timed out
  // failed, with the system's code, like any other.
  const Outcome sent = send_datagram(s, data, size, to);
  if (sent.ending == Ending::PeerSilent) return outcome::failed(last_socket_error());
  if (!sent.moved()) return sent;
  if (sent.count != size) return outcome::failed(last_socket_error());
  return outcome::moved(1);
}

Outcome send_datagram_run(SocketHandle, const char*, int, int, const DatagramTarget&) {
  return outcome::ended(Ending::Refused);
}

int enable_datagram_coalescing(SocketHandle) { return -1; }

int enable_datagram_drop_count(SocketHandle) { return -1; }

int enable_arrival_times(SocketHandle) { return -1; }

Outcome receive_datagram_batch(SocketHandle s, char* buffer, int length, DatagramSource* sources,
                               uint32_t*, const DatagramHeads* heads, bool) {
  const Outcome received = receive_datagram(s, buffer, length, sources);
  if (received.ending == Ending::PeerSilent) return outcome::failed(last_socket_error());
  if (!received.moved()) return received;
  sources[0].payload = received.count;
  sources[0].segment = static_cast<int32_t>(received.count);
  // The one datagram's head is in the buffer, until the next call.
  if (heads != nullptr && heads->size > 0 && received.count >= heads->size) {
    sources[0].heads = buffer;
    sources[0].heads_kept = 1;
    sources[0].heads_stride = static_cast<int>(received.count);
  }
  return outcome::moved(1);
}

}  // namespace throva

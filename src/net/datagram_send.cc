// Test datagrams in batches.
#include "net/datagram_send.h"

#include "net/test_buffer.h"

int datagram_batch(int32_t size) {
  const int fit = size > 0 ? LARGEST_DATAGRAM_SIZE / size : 1;
  if (fit < 1) return 1;
  return fit < LARGEST_DATAGRAM_BATCH ? fit : LARGEST_DATAGRAM_BATCH;
}

uint32_t send_test_datagrams(DatagramSender* sender, const char* buffer, int32_t size) {
  const int count = datagram_batch(size);
  if (count > 1 && size < sender->unsegmented_from) {
    // A segmented batch goes out whole or not at all.
    const Outcome sent = send_datagram_batch(sender->socket, buffer, size, count, sender->to, true);
    if (sent.moved() && sent.count > 0) return static_cast<uint32_t>(sent.count);
    if (sent.ending != Ending::Refused) {
      sender->failures.add(sent.error, static_cast<uint32_t>(count));
      return 0;
    }
    // The route or the kernel will not segment this size (nor a larger
    // one): send separate datagrams from now on.
    sender->unsegmented_from = size;
  }
  // Separate messages, as many per call as a batch takes whatever their
  // size (one segmented send holds a single datagram from 32768 bytes up).
  // They stop at the first that fails, and a call that sent some keeps
  // that failure's code to itself: the next call begins with the failed
  // datagram, and when it fails there it is counted with its code and
  // passed over.
  uint32_t sent = 0;
  for (int left = LARGEST_DATAGRAM_BATCH; left > 0;) {
    const Outcome r = send_datagram_batch(sender->socket, buffer, size, left, sender->to, false);
    if (r.moved() && r.count > 0) {
      sent += static_cast<uint32_t>(r.count);
      left -= static_cast<int>(r.count);
    } else {
      sender->failures.add(r.error, 1);
      --left;
    }
  }
  return sent;
}

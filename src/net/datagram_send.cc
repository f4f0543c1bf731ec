// Test datagrams in batches, and the failures of a phase.
#include "net/datagram_send.h"

#include <cstdio>

#include "net/test_buffer.h"
#include "settings/report.h"

namespace {

void count_failure(SendFailures* f, int code, int datagrams) {
  f->datagrams += static_cast<uint32_t>(datagrams);
  for (int i = 0; i < f->kinds; ++i) {
    if (f->codes[i] == code) return;
  }
  if (f->kinds == SendFailures::KINDS) return;
  f->codes[f->kinds++] = code;
  if (!f->quiet) report_error_code("sendto()", code);
}

}  // namespace

int datagram_batch(int32_t size) {
  const int fit = size > 0 ? LARGEST_DATAGRAM_SIZE / size : 1;
  if (fit < 1) return 1;
  return fit < LARGEST_DATAGRAM_BATCH ? fit : LARGEST_DATAGRAM_BATCH;
}

uint32_t send_test_datagrams(DatagramSender* sender, const char* buffer, int32_t size,
                             SendFailures* failures) {
  const int count = datagram_batch(size);
  if (count == 1) {
    // One datagram per call is all the size allows.
    if (send_datagram(sender->socket, buffer, size, sender->address, sender->port) == size) return 1;
    count_failure(failures, last_socket_error(), 1);
    return 0;
  }
  if (size < sender->unsegmented_from) {
    // A segmented batch goes out whole or not at all.
    const long sent = send_datagram_batch(sender->socket, buffer, size, count, sender->address,
                                          sender->port, true);
    if (sent > 0) return static_cast<uint32_t>(sent);
    if (sent != SEGMENTATION_REFUSED) {
      count_failure(failures, last_socket_error(), count);
      return 0;
    }
    // The route or the kernel will not segment this size (nor a larger
    // one): say nothing and send separate datagrams from now on.
    sender->unsegmented_from = size;
  }
  // Separate messages stop at the first that fails, and a call that sent
  // some keeps that failure's code to itself: the next call begins with the
  // failed datagram, and when it fails there it is counted with its code
  // and passed over.
  uint32_t sent = 0;
  for (int left = count; left > 0;) {
    const long r = send_datagram_batch(sender->socket, buffer, size, left, sender->address,
                                       sender->port, false);
    if (r > 0) {
      sent += static_cast<uint32_t>(r);
      left -= static_cast<int>(r);
    } else {
      count_failure(failures, last_socket_error(), 1);
      --left;
    }
  }
  return sent;
}

void report_send_failures(const SendFailures& failures) {
  if (failures.datagrams == 0 || failures.quiet) return;
  std::printf("sendto() failed for %u datagrams.\n", failures.datagrams);
  std::fflush(stdout);
}

int failure_lines(const SendFailures& failures) {
  if (failures.quiet) return 0;
  return failures.kinds + (failures.datagrams > 0 ? 1 : 0);
}

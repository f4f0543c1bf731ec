// Test datagrams and the failures of a phase.
#include "net/datagram_send.h"

#include <cstdio>

#include "settings/report.h"

namespace {

void count_failure(SendFailures* f, int code) {
  ++f->attempts;
  for (int i = 0; i < f->kinds; ++i) {
    if (f->codes[i] == code) return;
  }
  if (f->kinds == SendFailures::KINDS) return;
  f->codes[f->kinds++] = code;
  report_error_code("sendto()", code);
}

}  // namespace

bool send_test_datagram(SocketHandle s, const char* buffer, int size, uint32_t address,
                        uint16_t port, SendFailures* failures) {
  const long sent = send_datagram(s, buffer, size, address, port);
  if (sent == size) return true;
  // A datagram goes out whole or not at all; a short count would be a
  // kernel's oddity and is counted as a failure without a code.
  count_failure(failures, sent < 0 ? last_socket_error() : 0);
  return false;
}

void report_send_failures(const SendFailures& failures) {
  if (failures.attempts == 0) return;
  std::printf("sendto() failed %u times.\n", failures.attempts);
  std::fflush(stdout);
}

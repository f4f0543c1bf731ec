// The TCP client: one connection, then per block size a timed send phase
// and a receive phase driven by the server's timer, one result line each.
#include "tcp/tcp_client.h"

#include <cstdio>

#include "measure/interval_clock.h"
#include "measure/phase_report.h"
#include "measure/phase_timer.h"
#include "measure/result_text.h"
#include "net/sockets.h"
#include "net/test_buffer.h"
#include "net/transfer.h"
#include "settings/report.h"
#include "settings/settings.h"

namespace {

void print_measured_rate(const IntervalClock& clock, int64_t total) {
  const int32_t elapsed = client_elapsed(clock);
  if (elapsed != -1) print_rate(total, elapsed);
}

// Sends blocks until the timer fires, prints the Tx figure, then sends the
// marked last block. Returns 0, or -1 when the run must end.
int send_phase(SocketHandle s, char* buffer, int32_t size) {
  // Without a timer the server would wait for our blocks while we waited
  // for its: end the run instead.
  if (start_phase_timer(timed_phase_seconds) != 0) return -1;
  IntervalClock clock;
  mark_start(&clock);
  int64_t total = 0;
  buffer[0] = MORE_BLOCKS;
  long last = 1;
  while (!phase_over() && last != 0) {
    last = send_block(s, buffer, size);
    total += size;
  }
  print_measured_rate(clock, total);
  std::fputs(" Tx, ", stdout);
  std::fflush(stdout);
  if (last == 0) return -1;  // the server went silent and is gone
  buffer[0] = LAST_BLOCK;
  return send_once(s, buffer, size) == 0 ? 0 : -1;
}

// Receives blocks until the marked one arrives or the connection fails or
// closes, and prints the Rx figure.
void receive_phase(SocketHandle s, char* buffer, int32_t size) {
  IntervalClock clock;
  mark_start(&clock);
  int64_t total = 0;
  long last;
  do {
    last = receive_block(s, buffer, size);
    total += size;
  } while (buffer[0] == MORE_BLOCKS && last > 0);
  print_measured_rate(clock, total);
  std::puts(" Rx.");
}

// One result line. Returns 0, or -1 when the run must end.
int measure_block_size(SocketHandle s, char* buffer, int32_t size) {
  print_size_text("Packet size %s bytes: ", size);
  if (send_message(s, CMD_CLIENT_SENDS, static_cast<uint32_t>(size)) != 0) return -1;
  if (send_phase(s, buffer, size) != 0) return -1;
  if (send_message(s, CMD_CLIENT_RECEIVES, static_cast<uint32_t>(size)) != 0) return -1;
  receive_phase(s, buffer, size);
  return 0;
}

}  // namespace

void run_tcp_client() {
  TestBuffer buffer = make_test_buffer();
  if (!buffer) {
    report_no_memory();
    return;
  }
  SocketOwner connection(connect_to_server(settings.server_address, settings.tcp_port));
  if (!connection.valid()) return;
  std::puts("\nTCP connection established.");

  for (int32_t size : settings.block_sizes) {
    if (measure_block_size(connection.get(), buffer.get(), size) != 0) break;
  }
  send_message(connection.get(), CMD_END, 0);
  std::puts("Done.");
}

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
#include "tcp/block_phases.h"
#include "tcp/window_limit.h"

namespace {

// Sends blocks until the timer fires and then the marked last block, and
// prints the Tx figure; `verdict` says whether the buffers held it back.
// Returns 0, or -1 when the run must end.
int send_phase(SocketHandle s, char* buffer, int32_t size, WindowVerdict* verdict) {
  // Without a timer the server would wait for our blocks while we waited
  // for its: end the run instead.
  if (start_phase_timer(timed_phase_seconds) != 0) return -1;
  IntervalClock clock;
  mark_start(&clock);
  const WindowWatch watch = watch_window(s);
  const BlockPhase phase = send_timed_blocks(s, buffer, size, clock);
  *verdict = judge_phase(s, watch, clock, phase.total);
  // The interval ends with the timer; the marked block goes out after it.
  const int32_t elapsed = client_elapsed(clock);
  const bool completed = phase.completed && send_last_block(s, buffer, size, clock) == 0;
  if (elapsed != -1) print_rate(phase.total, elapsed);
  if (!completed) {
    print_cut_short("Tx");
    return -1;
  }
  std::fputs(" Tx, ", stdout);
  std::fflush(stdout);
  return 0;
}

// Receives blocks until the marked one arrives, and prints the Rx figure.
// Returns 0, or -1 when the phase was cut short and the run must end.
int receive_phase(SocketHandle s, char* buffer, int32_t size) {
  IntervalClock clock;
  mark_start(&clock);
  const BlockPhase phase = receive_marked_blocks(s, buffer, size, clock);
  print_client_rate(clock, phase.total);
  if (!phase.completed) {
    print_cut_short("Rx");
    return -1;
  }
  std::puts(" Rx.");
  return 0;
}

// One result line, and after it, on a path with a real round trip, a line
// when the Tx figure is the buffers'. Returns 0, or -1 when the run must end.
int measure_block_size(SocketHandle s, char* buffer, int32_t size) {
  print_size_text("Packet size %s bytes: ", size);
  if (send_message(s, CMD_CLIENT_SENDS, static_cast<uint32_t>(size)) != 0) return -1;
  WindowVerdict verdict;
  if (send_phase(s, buffer, size, &verdict) != 0) return -1;
  if (send_message(s, CMD_CLIENT_RECEIVES, static_cast<uint32_t>(size)) != 0) return -1;
  if (receive_phase(s, buffer, size) != 0) return -1;
  if (verdict.held_back) std::printf("  %s.\n", window_note("Tx", verdict, SOCKET_BUFFER_SIZE).c_str());
  return 0;
}

}  // namespace

int run_tcp_client() {
  TestBuffer buffer = make_test_buffer();
  if (!buffer) {
    report_no_memory();
    return -1;
  }
  SocketOwner connection(connect_to_server(settings.server_address, settings.tcp_port));
  if (!connection.valid()) return -1;
  std::puts("\nTCP connection established.");

  int result = 0;
  for (int32_t size : settings.block_sizes) {
    result = measure_block_size(connection.get(), buffer.get(), size);
    if (result != 0) break;
  }
  send_message(connection.get(), CMD_END, 0);
  std::puts("Done.");
  return result;
}

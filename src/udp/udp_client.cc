// The UDP client: a TCP control connection, then per block size a timed
// datagram phase towards the server and one from it, each reported with its
// rate and the share of datagrams that did not arrive.
#include "udp/udp_client.h"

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
#include "udp/datagram_phase.h"
#include "udp/datagram_receiver.h"
#include "udp/loss.h"

namespace {

// What a direction or a size came to: measured, skipped (the run goes on
// but is not complete), or the run must end.
constexpr int MEASURED = 0;
constexpr int SKIPPED = 1;
constexpr int RUN_OVER = -1;

// Sends datagrams until the timer fires, then asks how many arrived (the
// request carries the value word of the server's echo) and prints the Tx
// figures. Without a timer it prints that and sends nothing (SKIPPED).
int send_direction(SocketHandle control, char* buffer, int32_t size, uint32_t echoed) {
  if (start_phase_timer(timed_phase_seconds) != 0) return SKIPPED;
  IntervalClock clock;
  mark_start(&clock);
  SendFailures failures;
  const uint32_t sent = send_timed_datagrams(buffer, size, settings.server_address, &failures);
  const int32_t elapsed = client_elapsed(clock);

  ControlMessage reply;
  if (send_message(control, CMD_DATAGRAM_COUNT, echoed) != 0 ||
      recv_message(control, &reply) != 0) {
    print_cut_short("Tx");
    return RUN_OVER;
  }
  const uint32_t received = reply.value;
  if (elapsed != -1) print_rate(int64_t{size} * received, elapsed);
  std::printf(" (%ld%%) Tx, ", loss_percent(sent, received));
  std::fflush(stdout);
  return MEASURED;
}

// Asks the server to send, counts what arrives until its reply, and prints
// the Rx figures.
int receive_direction(SocketHandle control, int32_t size) {
  // Counting starts before the request, so that no datagram the server
  // sends at once goes uncounted.
  reset_tally();
  IntervalClock clock;
  mark_start(&clock);
  if (send_message(control, CMD_CLIENT_RECEIVES, static_cast<uint32_t>(size)) != 0) return RUN_OVER;
  ControlMessage reply;
  const bool replied = recv_message(control, &reply) == 0;
  print_client_rate(clock, tally_bytes());
  if (!replied) {
    print_cut_short("Rx");
    return RUN_OVER;
  }
  std::printf(" (%ld%%) Rx.\n", loss_percent(reply.value, tally_datagrams()));
  return MEASURED;
}

// One result line.
int measure_block_size(SocketHandle control, char* buffer, int32_t size) {
  print_size_text("Packet size %s bytes: ", size);
  if (size > LARGEST_DATAGRAM_SIZE) {
    std::printf("no datagram carries more than %d bytes over IPv4, none sent.\n",
                LARGEST_DATAGRAM_SIZE);
    return RUN_OVER;
  }
  ControlMessage echo;
  if (send_message(control, CMD_CLIENT_SENDS, static_cast<uint32_t>(size)) != 0) return RUN_OVER;
  if (recv_message(control, &echo) != 0) return RUN_OVER;
  const int sent = send_direction(control, buffer, size, echo.value);
  if (sent == RUN_OVER) return RUN_OVER;
  const int received = receive_direction(control, size);
  return received == RUN_OVER ? RUN_OVER : sent;
}

}  // namespace

int run_udp_client() {
  TestBuffer buffer = make_test_buffer();
  if (!buffer) {
    report_no_memory();
    return -1;
  }
  // The server sends its datagrams to the address our control connection
  // comes from: with -h that is the address our datagram socket is bound to.
  SocketOwner control(
      connect_to_server(settings.server_address, settings.udp_port, settings.local_address));
  if (!control.valid()) return -1;
  std::puts("\nUDP connection established.");

  int result = 0;
  for (int32_t size : settings.block_sizes) {
    const int outcome = measure_block_size(control.get(), buffer.get(), size);
    if (outcome != MEASURED) result = -1;
    if (outcome == RUN_OVER) break;
  }
  send_message(control.get(), CMD_END, 0);
  std::puts("Done.");
  return result;
}

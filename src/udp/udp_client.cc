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
#include "udp/datagram_receiver.h"
#include "udp/loss.h"

namespace {

// Sends datagrams until the timer fires, then asks how many arrived (the
// request carries the value word of the server's echo) and prints the Tx
// figures. Returns 0, or -1 when the run must end. Without a timer it
// prints that and sends nothing; the run goes on.
int send_direction(SocketHandle control, char* buffer, int32_t size, uint32_t echoed) {
  if (start_phase_timer(timed_phase_seconds) != 0) return 0;
  IntervalClock clock;
  mark_start(&clock);
  uint32_t sent = 0;
  buffer[0] = MORE_BLOCKS;
  const SocketHandle datagrams = udp_socket.load();
  const uint16_t port = port_bits(settings.udp_port);
  while (!phase_over()) {
    send_datagram_block(datagrams, buffer, size, settings.server_address, port);
    ++sent;
  }
  const int32_t elapsed = client_elapsed(clock);

  ControlMessage reply;
  if (send_message(control, CMD_DATAGRAM_COUNT, echoed) != 0) return -1;
  if (recv_message(control, &reply) != 0) return -1;
  const uint32_t received = reply.value;
  if (elapsed != -1) print_rate(int64_t{size} * received, elapsed);
  std::printf(" (%ld%%) Tx, ", loss_percent(sent, received));
  std::fflush(stdout);
  return 0;
}

// Asks the server to send, counts what arrives until its reply, and prints
// the Rx figures. Returns 0, or -1 when the run must end.
int receive_direction(SocketHandle control, int32_t size) {
  if (send_message(control, CMD_CLIENT_RECEIVES, static_cast<uint32_t>(size)) != 0) return -1;
  IntervalClock clock;
  mark_start(&clock);
  reset_tally();
  ControlMessage reply;
  if (recv_message(control, &reply) != 0) return -1;
  const int32_t elapsed = client_elapsed(clock);
  const uint32_t server_sent = reply.value;
  if (elapsed != -1) print_rate(tally_bytes(), elapsed);
  std::printf(" (%ld%%) Rx.\n", loss_percent(server_sent, tally_datagrams()));
  return 0;
}

// One result line. Returns 0, or -1 when the run must end.
int measure_block_size(SocketHandle control, char* buffer, int32_t size) {
  print_size_text("Packet size %s bytes: ", size);
  ControlMessage echo;
  if (send_message(control, CMD_CLIENT_SENDS, static_cast<uint32_t>(size)) != 0) return -1;
  if (recv_message(control, &echo) != 0) return -1;
  if (send_direction(control, buffer, size, echo.value) != 0) return -1;
  return receive_direction(control, size);
}

}  // namespace

void run_udp_client() {
  TestBuffer buffer = make_test_buffer();
  if (!buffer) {
    report_no_memory();
    return;
  }
  SocketOwner control(connect_to_server(settings.server_address, settings.udp_port));
  if (!control.valid()) return;
  std::puts("\nUDP connection established.");

  for (int32_t size : settings.block_sizes) {
    if (measure_block_size(control.get(), buffer.get(), size) != 0) break;
  }
  send_message(control.get(), CMD_END, 0);
  std::puts("Done.");
}

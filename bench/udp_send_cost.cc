// What one datagram costs the sender, two ways: a send-to naming the
// destination on an unconnected socket (what THROVA's protocol has both
// ends do, since one socket also receives from any port), and a plain send
// on a socket connected to the destination (what iperf3 and iperf2 do).
// Sends datagrams of each size flat out over loopback to a socket nobody
// reads (the kernel drops what overflows it) for a fixed time per way, and
// prints datagrams sent per second. Uses THROVA's platform seam.
//   udp_send_cost [seconds per measurement, default 3]
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "platform/counter.h"
#include "platform/platform.h"

namespace throva {
namespace {

const uint32_t LOOPBACK = 0x0100007F;  // 127.0.0.1 in network byte order

double seconds_now() {
  int64_t ticks = 0, frequency = 1;
  read_counter(&ticks);
  read_counter_frequency(&frequency);
  return static_cast<double>(ticks) / static_cast<double>(frequency);
}

// Datagrams per second sent by `send_one` in `seconds`.
template <typename Send>
double rate(double seconds, Send send_one) {
  const double start = seconds_now();
  long sent = 0;
  double now = start;
  while (now - start < seconds) {
    for (int i = 0; i < 1000; ++i) sent += send_one().count > 0 ? 1 : 0;
    now = seconds_now();
  }
  return static_cast<double>(sent) / (now - start);
}

// The measurements, as the command line asks.
int measure(int argc, char* argv[]) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (sock_init() != 0) return 1;
  const uint16_t port = 28699;  // below the ports bench/compare uses
  const SocketHandle target = open_datagram_socket();
  if (target == INVALID_SOCKET_HANDLE || bind_socket(target, LOOPBACK, port) != 0) {
    std::fprintf(stderr, "cannot bind 127.0.0.1:%d\n", port);
    return 1;
  }
  static char buffer[65536];
  std::printf("%8s %18s %18s %7s\n", "size", "send-to dg/s", "connected dg/s", "ratio");
  for (int size : {1024, 8192, 32767}) {
    const SocketHandle unconnected = open_datagram_socket();
    const SocketHandle connected = open_datagram_socket();
    if (connect_socket(connected, LOOPBACK, port) != 0) return 1;
    const double to = rate(seconds, [&] {
      return send_datagram(unconnected, buffer, size, {LOOPBACK, port});
    });
    const double plain = rate(seconds, [&] { return send_some(connected, buffer, size); });
    std::printf("%8d %18.0f %18.0f %7.2f\n", size, to, plain, to / plain);
    close_socket(unconnected);
    close_socket(connected);
  }
  close_socket(target);
  return 0;
}

}  // namespace
}  // namespace throva

int main(int argc, char* argv[]) { return throva::measure(argc, argv); }

// The process-wide settings and flags.
#include "settings/settings.h"

BenchmarkSettings settings;
std::atomic<bool> receiver_ready{false};
std::atomic<bool> receiver_failed{false};

void set_ports(BenchmarkSettings* s, int32_t tcp_port) {
  s->tcp_port = tcp_port;
  s->udp_port = static_cast<int32_t>(static_cast<uint32_t>(tcp_port) + 1u);
}

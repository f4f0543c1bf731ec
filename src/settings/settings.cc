// The settings' one rule: the UDP port follows the TCP port.
#include "settings/settings.h"

namespace throva {

void set_ports(BenchmarkSettings* s, int32_t tcp_port) {
  s->tcp_port = tcp_port;
  s->udp_port = static_cast<int32_t>(static_cast<uint32_t>(tcp_port) + 1u);
}

}  // namespace throva

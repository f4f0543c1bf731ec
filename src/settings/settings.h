// The benchmark settings: what the command line asked for, and the time
// limits. The driver fills one instance in the main thread before any role
// starts and hands it to every role, read-only from then on, so it needs no
// lock.
#ifndef THROVA_SETTINGS_SETTINGS_H
#define THROVA_SETTINGS_SETTINGS_H

#include <cstdint>
#include <vector>

#include "settings/timing.h"

namespace throva {

enum class UnitMode { Auto = 0, Bytes = 1, KBytes = 2, MBytes = 3, GBytes = 4 };

constexpr int32_t DEFAULT_TCP_PORT = 18767;
constexpr int32_t LARGEST_BLOCK_SIZE = 65536;

struct BenchmarkSettings {
  bool is_server = false;
  bool use_tcp = false;
  bool use_udp = false;
  UnitMode unit_mode = UnitMode::Auto;
  std::vector<int32_t> block_sizes{1024, 2048, 4096, 8192, 16384, 32767};
  int32_t tcp_port = DEFAULT_TCP_PORT;
  int32_t udp_port = DEFAULT_TCP_PORT + 1;
  uint32_t local_address = 0;   // network byte order; 0 binds to all addresses
  uint32_t server_address = 0;  // network byte order; client role only
  Timing timing;
};

// Sets `tcp_port` and the UDP port after it; the addition wraps modulo 2^32.
void set_ports(BenchmarkSettings* s, int32_t tcp_port);

}  // namespace throva

#endif

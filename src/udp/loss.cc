// Loss percentages.
#include "udp/loss.h"

namespace throva {

long loss_percent(uint32_t sent, uint32_t received) {
  if (sent == 0 || received >= sent) return 0;
  return static_cast<long>((uint64_t{sent} - received) * 100 / sent);
}

double exact_loss_percent(uint32_t sent, uint32_t received) {
  if (sent == 0 || received >= sent) return 0;
  return 100.0 * static_cast<double>(sent - received) / static_cast<double>(sent);
}

double hidden_loss_points(uint32_t sent, uint32_t received) {
  return exact_loss_percent(sent, received) - static_cast<double>(loss_percent(sent, received));
}

bool loss_hidden_by_rounding(uint32_t sent, uint32_t received) {
  return hidden_loss_points(sent, received) >= 0.05;
}

int fragments_per_datagram(int32_t size, int mtu) {
  // An IPv4 header of 20 bytes in every packet, the UDP header of 8 in the
  // first; fragments but the last carry a multiple of 8 bytes.
  constexpr int IP_HEADER = 20, UDP_HEADER = 8;
  const int64_t datagram = int64_t{size} + UDP_HEADER;
  if (mtu <= IP_HEADER || datagram + IP_HEADER <= mtu) return 1;
  const int64_t per_fragment = (mtu - IP_HEADER) / 8 * 8;
  if (per_fragment <= 0) return 1;
  return static_cast<int>((datagram + per_fragment - 1) / per_fragment);
}

}  // namespace throva

// Loss percentages.
#include "udp/loss.h"

long loss_percent(uint32_t sent, uint32_t received) {
  if (sent == 0 || received >= sent) return 0;
  return static_cast<long>((uint64_t{sent} - received) * 100 / sent);
}

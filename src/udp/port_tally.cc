// The ports of a phase's datagrams.
#include "udp/port_tally.h"

namespace throva {

namespace {

uint16_t phase_of(uint64_t slot) { return static_cast<uint16_t>(slot >> 48); }
uint16_t port_of(uint64_t slot) { return static_cast<uint16_t>(slot >> 32); }
uint32_t count_of(uint64_t slot) { return static_cast<uint32_t>(slot); }
uint64_t slot_of(uint16_t phase, uint16_t port, uint32_t datagrams) {
  return uint64_t{phase} << 48 | uint64_t{port} << 32 | datagrams;
}

}  // namespace

void PortTally::restart() {
  // The new tag first: an add that read the old one writes a slot that no
  // reading of this phase takes. Emptied too, so that no tag comes round
  // again (after 65536 phases) on a slot that was never written since.
  phase_.fetch_add(1, std::memory_order_acq_rel);
  for (std::atomic<uint64_t>& slot : slots_) slot.store(0, std::memory_order_relaxed);
}

void PortTally::add(uint16_t phase, uint16_t port, uint32_t datagrams) {
  if (port == 0 || datagrams == 0 || phase != this->phase()) return;
  int fewest = 0;
  uint32_t fewest_count = UINT32_MAX;
  for (int i = 0; i < PORTS; ++i) {
    const uint64_t slot = slots_[i].load(std::memory_order_relaxed);
    const bool ours = phase_of(slot) == phase && count_of(slot) > 0;
    if (ours && port_of(slot) == port) {
      const uint32_t count = count_of(slot);
      const uint32_t sum = count + datagrams < count ? UINT32_MAX : count + datagrams;
      slots_[i].store(slot_of(phase, port, sum), std::memory_order_relaxed);
      return;
    }
    const uint32_t count = ours ? count_of(slot) : 0;
    if (count < fewest_count) {
      fewest = i;
      fewest_count = count;
    }
  }
  // A free slot where there is one, else the fewest's, from nothing.
  slots_[fewest].store(slot_of(phase, port, datagrams), std::memory_order_relaxed);
}

uint16_t PortTally::busiest() const {
  const uint16_t phase = this->phase();
  uint16_t port = 0;
  uint32_t most = 0;
  for (const std::atomic<uint64_t>& s : slots_) {
    const uint64_t slot = s.load(std::memory_order_relaxed);
    if (phase_of(slot) != phase || count_of(slot) <= most) continue;
    most = count_of(slot);
    port = port_of(slot);
  }
  return port;
}

}  // namespace throva

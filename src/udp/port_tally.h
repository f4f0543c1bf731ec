// The source ports of one phase's counted datagrams (all from the one
// client address the phase expects), and the port that carried most of
// them: where the UDP server sends its own datagrams back, since a NAT
// lets in only what comes back to the port it gave the client's flow.
// One thread adds (the datagram receiver's); another starts a phase and
// reads it (the control server's). Each slot is one atomic word, tagged
// with its phase, so a reading never mixes in an earlier phase's ports,
// and an add racing a restart is lost at worst.
#ifndef THROVA_UDP_PORT_TALLY_H
#define THROVA_UDP_PORT_TALLY_H

#include <atomic>
#include <cstdint>

namespace throva {

class PortTally {
 public:
  // A new phase: no port has carried anything in it yet. What decides
  // which datagrams the phase counts is set before it.
  void restart();
  // The phase as it stands, to add to: the adding thread takes it before
  // it reads what decides which datagrams count, so that the datagrams an
  // earlier phase's rule took are never added to a later phase.
  uint16_t phase() const { return static_cast<uint16_t>(phase_.load(std::memory_order_acquire)); }
  // Counts `datagrams` more from `port` in `phase` (the adding thread
  // only; nothing once another phase has begun). Up to PORTS ports are
  // kept; past them a new port takes the place of the one that carried
  // fewest, from nothing, so that a flood of ports never displaces the
  // one that carried most.
  void add(uint16_t phase, uint16_t port, uint32_t datagrams);
  // The port that carried most of this phase's datagrams; 0 when none came.
  uint16_t busiest() const;

  static constexpr int PORTS = 8;

 private:
  // phase (16 bits) << 48 | port << 32 | datagrams; a slot of another
  // phase is empty.
  std::atomic<uint64_t> slots_[PORTS] = {};
  std::atomic<uint32_t> phase_{1};
};

}  // namespace throva

#endif

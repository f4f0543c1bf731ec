// What the numbered datagrams of one receiving phase said of their way:
// how many came after one with a higher number (out of order), how many
// carried a number already seen (duplicates, which the tally leaves out),
// and the jitter of their transit (RFC 3550's: the smoothed mean deviation
// of the difference between two arrivals' spacing and their sending's, in
// the order they arrived, which needs no clocks in step). One thread
// feeds it and reads it (the datagram receiver's).
#ifndef THROVA_UDP_ARRIVAL_ORDER_H
#define THROVA_UDP_ARRIVAL_ORDER_H

#include <cstdint>

namespace throva {

struct OrderFigures {
  uint32_t numbered = 0;    // datagrams with a head, duplicates too
  uint32_t reordered = 0;   // came after one with a higher number
  uint32_t duplicates = 0;  // their number had come before
  double jitter_ms = 0;
};

class ArrivalOrder {
 public:
  // The numbers behind the highest seen that are remembered: one that far
  // behind or more is taken for out of order, never for a duplicate.
  static constexpr uint32_t WINDOW = 65536;

  // A new phase: nothing has arrived.
  void restart();
  // Datagram `number`, sent at `sent_ns` on the sender's clock, arrived at
  // `arrival_ns` on ours. Returns false for a duplicate, which the tally
  // leaves out (it adds nothing here but its count).
  bool arrive(uint32_t number, int64_t sent_ns, int64_t arrival_ns);
  OrderFigures figures() const;

 private:
  bool seen(uint32_t number) const;
  void mark(uint32_t number);
  // The numbers from highest_ + 1 to `number` become the window's newest.
  void advance_to(uint32_t number);

  bool any_ = false;
  uint32_t highest_ = 0;
  uint64_t window_[WINDOW / 64] = {};  // bit number % WINDOW: seen, for the last WINDOW numbers
  uint32_t numbered_ = 0, reordered_ = 0, duplicates_ = 0;
  int64_t last_transit_ns_ = 0;  // of the last arrival that was no duplicate
  double jitter_ns_ = 0;
};

}  // namespace throva

#endif

// The loss of one UDP direction, and what makes datagrams fragile on a
// path. Pure; safe from any thread.
#ifndef THROVA_UDP_LOSS_H
#define THROVA_UDP_LOSS_H

#include <cstdint>

namespace throva {

// (sent - received) * 100 / sent, truncated, in 64-bit arithmetic so that
// nothing wraps. Nothing sent, or more received than sent (stray or
// duplicated datagrams), counts as no loss: 0.
long loss_percent(uint32_t sent, uint32_t received);

// The same share unrounded, the points of it the whole number hides, and
// whether those are 0.05 or more (then the exact share is worth a note).
double exact_loss_percent(uint32_t sent, uint32_t received);
double hidden_loss_points(uint32_t sent, uint32_t received);
bool loss_hidden_by_rounding(uint32_t sent, uint32_t received);

// How many IP packets a datagram of `size` payload bytes travels as on a
// path whose packets carry at most `mtu` bytes: 1 where it fits or the MTU
// is not known (0 or less).
int fragments_per_datagram(int32_t size, int mtu);

}  // namespace throva

#endif

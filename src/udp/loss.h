// The loss percentage of one UDP direction. Pure; safe from any thread.
#ifndef THROVA_UDP_LOSS_H
#define THROVA_UDP_LOSS_H

#include <cstdint>

// (sent - received) * 100 / sent, truncated, in 64-bit arithmetic so that
// nothing wraps. Nothing sent, or more received than sent (stray or
// duplicated datagrams), counts as no loss: 0.
long loss_percent(uint32_t sent, uint32_t received);

#endif

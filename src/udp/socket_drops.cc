// A phase's socket drops.
#include "udp/socket_drops.h"

namespace throva {

SocketDrops socket_drops(uint32_t counter_at_start, uint32_t counter_at_end, uint32_t arrivals,
                         uint32_t datagrams) {
  SocketDrops drops;
  const uint32_t packets = counter_at_end - counter_at_start;  // modulo 2^32: wraps are fine
  if (packets == 0) return drops;
  if (arrivals > 0 && datagrams != arrivals) {
    // packets x datagrams / arrivals, rounded, in 64 bits (no wrap: both
    // factors are below 2^32).
    drops.datagrams =
        static_cast<int64_t>((uint64_t{packets} * datagrams + arrivals / 2) / arrivals);
    drops.estimated = true;
  } else {
    // One datagram per arrival (or nothing to go by: a packet is taken as
    // one datagram, at least, and said to be an estimate).
    drops.datagrams = packets;
    drops.estimated = arrivals == 0;
  }
  drops.percent = 100.0 * static_cast<double>(drops.datagrams) /
                  (static_cast<double>(datagrams) + static_cast<double>(drops.datagrams));
  return drops;
}

SocketDrops send_drops(uint32_t packets, uint32_t handed_over, int fragments) {
  SocketDrops drops;
  if (packets == 0 || handed_over == 0) return drops;
  const uint64_t per = fragments > 1 ? static_cast<uint64_t>(fragments) : 1;
  const uint64_t datagrams = (packets + per - 1) / per;
  drops.datagrams = static_cast<int64_t>(datagrams < handed_over ? datagrams : handed_over);
  drops.estimated = per > 1;
  drops.percent = 100.0 * static_cast<double>(drops.datagrams) / static_cast<double>(handed_over);
  return drops;
}

SocketDrops reassembly_drops(const ReassemblyCounts& phase, int fragments, int64_t lost,
                             uint32_t sent) {
  SocketDrops drops;
  if (fragments <= 1 || lost <= 0) return drops;
  const int64_t unassembled = int64_t{phase.fragments} - int64_t{phase.reassembled} * fragments;
  const int64_t refused = phase.given_up < unassembled ? phase.given_up : unassembled;
  if (refused <= 0) return drops;
  const int64_t datagrams = (refused + fragments - 1) / fragments;
  drops.datagrams = datagrams < lost ? datagrams : lost;
  drops.estimated = true;
  if (sent > 0) drops.percent = 100.0 * static_cast<double>(drops.datagrams) / sent;
  return drops;
}

QueueRefusal queue_refusal(uint32_t sent, uint32_t refusals, int64_t queue_held, int fragments) {
  QueueRefusal refusal;
  if (sent > 0 || refusals == 0) return refusal;
  refusal.every = true;
  if (fragments > 1 && queue_held > 0) refusal.fragments = fragments;
  return refusal;
}

}  // namespace throva

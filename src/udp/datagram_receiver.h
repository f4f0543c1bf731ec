// The datagram receiver: owns the process's one datagram socket and counts
// every datagram that reaches it, taking many per receive call (coalesced
// ones too, where the system offers it), in a worker thread of its own. The
// UDP control server or the UDP client, in another thread, waits for it to
// bind, sends through its socket, and resets and reads its tally and its
// failed calls. Everything they share is atomic: the counters use relaxed
// ordering (a reset racing an update, where settle() gave up, miscounts
// at most one call's datagrams), published by settle()'s marks with
// release and read after them with acquire; the socket and the failures
// are published with release and read with acquire. The receiver thread
// is the failures' and the marks' only writer; the marks a reset leaves
// belong to the one thread that resets and reads.
// A phase's tally holds only the datagrams its reset expects: from the
// peer's address (any port: a NAT may change it) and of the phase's size;
// strays from anyone else, or of any other size, are counted apart and
// steer nothing. The ports those datagrams came from are tallied too
// (udp/port_tally), for the one that carried most. A tally is read
// settled: the thread that resets and reads first has the worker count
// everything that reached the socket before (settle()), as the peer's
// message that a phase ended may overtake its last datagrams on their way
// from the socket into the tally.
// Datagrams with THROVA's head (net/datagram_head) are counted by it: one
// whose number already came is a duplicate, left out of the tally, and the
// phase's out-of-order arrivals and jitter are kept (udp/arrival_order) by
// the worker alone, which starts them afresh once it sees a reset's new
// phase, and publishes them, tagged with that phase, after each receive.
// Datagrams without it (a peer's pseudo-random filler) are counted as
// they come and leave those figures at 0.
#ifndef THROVA_UDP_DATAGRAM_RECEIVER_H
#define THROVA_UDP_DATAGRAM_RECEIVER_H

#include <atomic>
#include <cstdint>

#include "measure/interval_clock.h"
#include "platform/event.h"
#include "platform/failure_list.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "udp/arrival_order.h"
#include "udp/port_tally.h"
#include "udp/socket_drops.h"

namespace throva {

class SocketOwner;

// What a receiving phase's rate is taken over: `bytes` in `elapsed` units
// of the interval clock (-1 when the clock cannot be read).
struct ArrivalSpan {
  int32_t elapsed = -1;
  int64_t bytes = 0;
};

class DatagramReceiver {
 public:
  explicit DatagramReceiver(const BenchmarkSettings& settings) : settings_(settings) {}
  DatagramReceiver(const DatagramReceiver&) = delete;
  DatagramReceiver& operator=(const DatagramReceiver&) = delete;

  // The worker's body: binds the socket, says whether it could, then counts
  // for ever. Its set-up failures are reported here.
  void run();

  // Waits until the worker has bound its socket (true) or failed its
  // set-up (false, already reported). Returns at once when that is known.
  bool wait_until_bound() {
    settled_.wait();
    return socket() != INVALID_SOCKET_HANDLE;
  }

  // The bound datagram socket; INVALID_SOCKET_HANDLE until it is bound,
  // and for good when binding failed, so sends through it fail.
  SocketHandle socket() const { return socket_.load(std::memory_order_acquire); }

  // A reset settles what came before it (counted, if at all, before the
  // tally is cleared), then marks the socket's drop counter, the host's
  // reassembly counts and the failed calls where they stand, for
  // phase_drops(), phase_reassembly() and phase_failures(). From then on
  // the tally counts only datagrams of `size` bytes from `peer_address`
  // (network byte order); with none given, every datagram.
  void reset_tally(uint32_t peer_address = 0, int32_t size = 0);
  // Returns once the worker has counted every datagram that reached the
  // socket before the call: it sends the socket an empty datagram of its
  // own, which the worker takes after all of those (again every 50 ms,
  // should a full buffer drop it), and waits for it. True when it came;
  // false when it did not within a second (the tally is then read as it
  // stands) or where the socket's own address is not known.
  bool settle();
  uint32_t datagrams() const { return datagrams_.load(std::memory_order_relaxed); }
  // The datagrams since the reset that the tally left out.
  uint32_t strays() const { return strays_.load(std::memory_order_relaxed); }
  // The payload bytes of the datagrams the tally counted since the reset.
  int64_t tallied_bytes() const { return bytes_.load(std::memory_order_relaxed); }

  // The arrivals since the reset, as a rate's interval: from the first
  // receive that took datagrams to the last, with the bytes that came
  // after the first (it marks the start), so that neither the time before
  // the first datagram came nor the time after the last counts. Where
  // those receives lie less than half of a `phase_ms` phase apart
  // (datagrams came in a burst), all the bytes over the sender's phase:
  // the phase's length, at most the time since `since`'s mark (a burst's
  // own rate is not what the path carried, and the control message that
  // ends the phase may come late). With nothing received, from the mark
  // to now.
  ArrivalSpan arrival_span(const IntervalClock& since, int64_t phase_ms) const;

  // What the socket's full receive buffer dropped since the reset: the
  // socket's own count now less at the reset, so that drops after the
  // phase are not its own, nor the next phase's. Where the system keeps no
  // such count, as the latest arrival told (nothing where it cannot say).
  SocketDrops phase_drops() const;

  // What this host's reassembly did since the reset (for any datagram:
  // the system counts for the whole host); false where it does not say.
  bool phase_reassembly(ReassemblyCounts* counts) const;

  // The receive calls that failed since the reset: how many, and the error
  // codes not seen before it.
  FailureList phase_failures() const;

  // What the numbered datagrams counted since the reset said of their
  // way, as of the worker's last receive; all 0 before any came.
  OrderFigures phase_order() const;

  // The source port that carried most of the datagrams the tally counted
  // since a reset that named a peer; 0 when none came (or the reset named
  // none).
  uint16_t busiest_port() const { return ports_.busiest(); }

 private:
  struct ReceiveBuffers;
  // The worker's set-up: checks that `buffers` were allocated, opens
  // *socket, sets its options, binds it and publishes it for socket().
  // False when any of that failed (already reported; nothing published).
  bool set_up(const ReceiveBuffers& buffers, SocketOwner* socket);
  // The worker's loop on the bound socket `s`: every batch it receives
  // into `buffers` is counted, its failures recorded. Never returns.
  void count_for_ever(SocketHandle s, const ReceiveBuffers& buffers);
  void record_failure(int code);
  // Adds a batch's datagrams that the tally expects to it, the others to
  // the strays, as received by counter reading `now` (0: none). Returns
  // the batch's payload bytes.
  int64_t count_batch(const DatagramSource* sources, int arrivals, int64_t now);
  // The worker's order figures: started afresh for a reset's new phase,
  // and published for phase_order().
  void follow_order_phase();
  void publish_order();
  // The marks of settle() sent and not taken: those a full buffer dropped,
  // where the last settle() succeeded.
  uint32_t marks_lost() const;
  // The empty datagrams of settle() among a batch's arrivals.
  uint32_t settle_marks(const DatagramSource* sources, int arrivals) const;

  const BenchmarkSettings& settings_;
  Event settled_;
  std::atomic<SocketHandle> socket_{INVALID_SOCKET_HANDLE};
  std::atomic<uint64_t> expected_{0};  // address << 32 | size; 0: anyone's, any size
  std::atomic<uint32_t> datagrams_{0};
  std::atomic<uint32_t> strays_{0};
  std::atomic<int64_t> bytes_{0};
  std::atomic<uint32_t> arrivals_{0};        // the tally's receives' packets
  std::atomic<int64_t> first_arrival_{0};    // counter reading of the first receive, 0: none
  std::atomic<int64_t> last_arrival_{0};     // and of the latest
  std::atomic<int64_t> first_bytes_{0};      // the first receive's bytes
  std::atomic<uint32_t> drop_counter_{0};    // the latest reading, from the worker
  std::atomic<uint32_t> drops_at_reset_{0};  // the reading at the reset
  std::atomic<uint32_t> failed_calls_{0};
  std::atomic<int> failure_kinds_{0};
  std::atomic<int> failure_codes_[FailureList::KINDS] = {};
  PortTally ports_;                           // of the counted datagrams, where a peer is named
  ArrivalOrder order_;                        // the worker's alone
  uint32_t worker_order_phase_ = 0;           // the phase order_ is of
  std::atomic<uint32_t> order_phase_{0};      // raised by each reset
  std::atomic<uint32_t> published_phase_{0};  // the phase of the figures below
  std::atomic<uint32_t> numbered_{0}, reordered_{0}, duplicates_{0};
  std::atomic<double> jitter_ms_{0};
  // The socket's own address and port, where settle() sends its marks:
  // written before the socket is published, read after.
  uint32_t own_address_ = 0;
  uint16_t own_port_ = 0;
  std::atomic<uint32_t> marks_seen_{0};  // settle()'s marks the worker took
  uint32_t marks_sent_ = 0;              // and those sent, by the resetting thread
  uint32_t marks_lost_at_reset_ = 0;
  uint32_t failed_calls_at_reset_ = 0;
  uint32_t socket_drops_at_reset_ = 0;
  bool socket_drops_known_ = false;
  ReassemblyCounts reassembly_at_reset_;
  bool reassembly_known_ = false;
  int failure_kinds_at_reset_ = 0;
};

}  // namespace throva

#endif

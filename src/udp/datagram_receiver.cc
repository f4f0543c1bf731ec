// The datagram receiver.
#include "udp/datagram_receiver.h"

#include <cstdlib>

#include "net/block_buffer.h"
#include "net/control_message.h"
#include "net/datagram_head.h"
#include "net/receive_pace.h"
#include "net/sockets.h"
#include "platform/counter.h"
#include "report/report.h"

namespace throva {

namespace {

// What a batch's arrivals add to a tally that expects `expected`.
struct Counted {
  uint32_t datagrams = 0;
  int64_t bytes = 0;
  uint32_t arrivals = 0;  // the arrivals that added any
  uint32_t strays = 0;
  uint32_t numbered = 0;  // the datagrams with a head among those expected
  int64_t payload = 0;    // of every arrival, expected or not
};

// Of the first `taken` datagrams of an arrival (`segment` bytes each, the
// last perhaps shorter), those whose heads were kept and say THROVA's go
// to `order`, arrived at `arrival_ns`; returns how many of them were
// duplicates, and their bytes in *bytes. The others count as they came.
uint32_t follow_heads(const DatagramSource& from, int64_t taken, int64_t arrival_ns,
                      ArrivalOrder* order, uint32_t* numbered, int64_t* bytes) {
  uint32_t duplicates = 0;
  const int64_t kept = taken < from.heads_kept ? taken : from.heads_kept;
  for (int64_t k = 0; k < kept; ++k) {
    const int64_t at = k * from.segment;
    const int64_t length = from.payload - at < from.segment ? from.payload - at : from.segment;
    DatagramHead head;
    if (!read_datagram_head(from.heads + k * from.heads_stride, length, &head)) continue;
    ++*numbered;
    if (order->arrive(head.number, head.sent_ns, arrival_ns)) continue;
    ++duplicates;
    *bytes += length;
  }
  return duplicates;
}

// With a peer expected, the ports of its counted datagrams go to `ports`
// in `phase`. Numbered datagrams go to `order`, an arrival that the system
// does not time at `batch_ns`.
Counted count_expected(const DatagramSource* sources, int arrivals, uint64_t expected,
                       PortTally* ports, uint16_t phase, ArrivalOrder* order, int64_t batch_ns) {
  const uint32_t address = static_cast<uint32_t>(expected >> 32);
  const int32_t size = static_cast<int32_t>(expected & 0xFFFFFFFF);
  Counted counted;
  for (int i = 0; i < arrivals; ++i) {
    const DatagramSource& from = sources[i];
    counted.payload += from.payload;
    const int64_t all = from.datagrams();
    if (all == 0) continue;
    // A coalesced arrival's segments all have its segment size but the
    // last, which may be shorter: a datagram of another size.
    const int64_t whole = expected == 0 ? all : from.segment == size ? from.payload / size : 0;
    const bool from_peer = expected == 0 || from.address == address;
    const int64_t taken = from_peer ? whole : 0;
    counted.strays += static_cast<uint32_t>(all - taken);
    if (taken == 0) continue;
    // A duplicate is left out: the datagram counted once.
    int64_t repeated_bytes = 0;
    const int64_t kept =
        taken - follow_heads(from, taken, from.arrival_ns != 0 ? from.arrival_ns : batch_ns, order,
                             &counted.numbered, &repeated_bytes);
    if (kept == 0) continue;
    if (expected != 0) ports->add(phase, from.port, static_cast<uint32_t>(kept));
    counted.datagrams += static_cast<uint32_t>(kept);
    counted.bytes += (expected == 0 ? from.payload : taken * size) - repeated_bytes;
    ++counted.arrivals;
  }
  return counted;
}

}  // namespace

void DatagramReceiver::reset_tally(uint32_t peer_address, int32_t size) {
  expected_.store(peer_address == 0 && size == 0
                      ? 0
                      : uint64_t{peer_address} << 32 | static_cast<uint32_t>(size),
                  std::memory_order_relaxed);
  // The worker starts the order figures afresh once it sees this: at the
  // latest with settle()'s mark.
  order_phase_.fetch_add(1, std::memory_order_release);
  // A batch the worker took before the reset adds to the tally after it
  // unless it is counted first; anything it holds is counted now and
  // cleared with the rest.
  settle();
  ports_.restart();
  strays_.store(0, std::memory_order_relaxed);
  datagrams_.store(0, std::memory_order_relaxed);
  bytes_.store(0, std::memory_order_relaxed);
  arrivals_.store(0, std::memory_order_relaxed);
  first_arrival_.store(0, std::memory_order_relaxed);
  last_arrival_.store(0, std::memory_order_relaxed);
  first_bytes_.store(0, std::memory_order_relaxed);
  drops_at_reset_.store(drop_counter_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  socket_drops_known_ = read_socket_drops(socket(), &socket_drops_at_reset_) == 0;
  marks_lost_at_reset_ = marks_lost();
  failed_calls_at_reset_ = failed_calls_.load(std::memory_order_acquire);
  reassembly_known_ = read_reassembly_counts(&reassembly_at_reset_) == 0;
  failure_kinds_at_reset_ = failure_kinds_.load(std::memory_order_acquire);
}

bool DatagramReceiver::settle() {
  const SocketHandle s = socket();
  if (s == INVALID_SOCKET_HANDLE || own_port_ == 0) return false;
  // Any mark taken after this one was sent will do: a mark that a full
  // buffer dropped is sent again, and one left from a wait given up
  // before comes after all that preceded it too.
  const uint32_t seen = marks_seen_.load(std::memory_order_acquire);
  const DatagramTarget to{own_address_, own_port_};
  char nothing = 0;
  for (int look = 0; look < 1000; ++look) {
    if (look % 50 == 0 && send_datagram(s, &nothing, 0, to).moved()) ++marks_sent_;
    if (marks_seen_.load(std::memory_order_acquire) != seen) return true;
    sleep_ms(1);
  }
  return false;
}

uint32_t DatagramReceiver::marks_lost() const {
  // Once a mark has come, every one sent before it came or was dropped.
  return marks_sent_ - marks_seen_.load(std::memory_order_acquire);
}

uint32_t DatagramReceiver::settle_marks(const DatagramSource* sources, int arrivals) const {
  uint32_t marks = 0;
  for (int i = 0; i < arrivals; ++i)
    marks += sources[i].payload == 0 && sources[i].port == own_port_ &&
             sources[i].address == own_address_;
  return marks;
}

ArrivalSpan DatagramReceiver::arrival_span(const IntervalClock& since, int64_t phase_ms) const {
  const int32_t phase = static_cast<int32_t>(phase_ms * UNITS_PER_SECOND / 1000);
  const int32_t shortest = phase / 2;
  ArrivalSpan span;
  int64_t frequency = 0;
  const int64_t first = first_arrival_.load(std::memory_order_relaxed);
  const int64_t last = last_arrival_.load(std::memory_order_relaxed);
  span.bytes = tallied_bytes();
  if (first != 0 && last > first && read_counter_frequency(&frequency) && frequency > 0) {
    const int32_t elapsed = ticks_to_units(last - first, frequency, UNITS_PER_SECOND);
    if (elapsed >= shortest) {
      span.elapsed = elapsed;
      span.bytes -= first_bytes_.load(std::memory_order_relaxed);
      return span;
    }
  }
  // A burst: the phase's datagrams came in less than half of it (a full
  // reassembly buffer on the way, say, let through only its first ones).
  // The sender's phase still ran its whole length, so the burst is timed
  // over that length, with all its bytes: not from the mark, which may lie
  // a round trip or a resent control message before the sender began, nor
  // to now, which may lie a resent control message after it ended. Never
  // longer than the time since the mark (a phase cut short).
  const int32_t since_mark = elapsed_units(since, UNITS_PER_SECOND);
  span.elapsed = first == 0 || since_mark == -1 || since_mark < phase ? since_mark : phase;
  return span;
}

bool DatagramReceiver::phase_reassembly(ReassemblyCounts* counts) const {
  ReassemblyCounts now;
  if (!reassembly_known_ || read_reassembly_counts(&now) != 0) return false;
  // Modulo 2^32, as the counts wrap.
  counts->fragments = now.fragments - reassembly_at_reset_.fragments;
  counts->reassembled = now.reassembled - reassembly_at_reset_.reassembled;
  counts->given_up = now.given_up - reassembly_at_reset_.given_up;
  return true;
}

SocketDrops DatagramReceiver::phase_drops() const {
  const uint32_t arrivals = arrivals_.load(std::memory_order_relaxed);
  uint32_t start = drops_at_reset_.load(std::memory_order_relaxed);
  uint32_t end = drop_counter_.load(std::memory_order_relaxed);
  if (socket_drops_known_ && read_socket_drops(socket(), &end) == 0) start = socket_drops_at_reset_;
  // The marks of settle() that a full buffer dropped are not the peer's
  // (fewer than at the reset where marks of a wait given up came late).
  const int32_t own = static_cast<int32_t>(marks_lost() - marks_lost_at_reset_);
  const uint32_t packets = end - start;  // modulo 2^32, as the counts
  const uint32_t theirs = own <= 0                               ? packets
                          : static_cast<uint32_t>(own) < packets ? packets - own
                                                                 : 0;
  return socket_drops(start, start + theirs, arrivals, datagrams());
}

void DatagramReceiver::record_failure(int code) {
  const int kinds = failure_kinds_.load(std::memory_order_relaxed);
  bool known = false;
  for (int i = 0; i < kinds; ++i)
    known = known || failure_codes_[i].load(std::memory_order_relaxed) == code;
  if (!known && kinds < FailureList::KINDS) {
    failure_codes_[kinds].store(code, std::memory_order_relaxed);
    failure_kinds_.store(kinds + 1, std::memory_order_release);
  }
  failed_calls_.fetch_add(1, std::memory_order_release);
}

FailureList DatagramReceiver::phase_failures() const {
  FailureList list;
  const uint32_t calls = failed_calls_.load(std::memory_order_acquire);
  const int kinds = failure_kinds_.load(std::memory_order_acquire);
  list.count = calls - failed_calls_at_reset_;
  for (int i = failure_kinds_at_reset_; i < kinds; ++i)
    list.add(failure_codes_[i].load(std::memory_order_relaxed), 0);
  return list;
}

OrderFigures DatagramReceiver::phase_order() const {
  OrderFigures f;
  if (published_phase_.load(std::memory_order_acquire) !=
      order_phase_.load(std::memory_order_acquire))
    return f;
  f.numbered = numbered_.load(std::memory_order_relaxed);
  f.reordered = reordered_.load(std::memory_order_relaxed);
  f.duplicates = duplicates_.load(std::memory_order_relaxed);
  f.jitter_ms = jitter_ms_.load(std::memory_order_relaxed);
  return f;
}

void DatagramReceiver::publish_order() {
  const OrderFigures f = order_.figures();
  numbered_.store(f.numbered, std::memory_order_relaxed);
  reordered_.store(f.reordered, std::memory_order_relaxed);
  duplicates_.store(f.duplicates, std::memory_order_relaxed);
  jitter_ms_.store(f.jitter_ms, std::memory_order_relaxed);
  published_phase_.store(worker_order_phase_, std::memory_order_release);
}

void DatagramReceiver::follow_order_phase() {
  // The phase before the rule, as for the ports: a reset sets the rule
  // first.
  const uint32_t phase = order_phase_.load(std::memory_order_acquire);
  if (phase == worker_order_phase_) return;
  worker_order_phase_ = phase;
  order_.restart();
  publish_order();
}

int64_t DatagramReceiver::count_batch(const DatagramSource* sources, int arrivals, int64_t now) {
  // The ports' phase before the rule: a reset sets the rule first.
  const uint16_t phase = ports_.phase();
  // Where the system does not time each arrival, when they came, for the
  // jitter.
  int64_t now_ns = 0;
  if (!read_monotonic_ns(&now_ns)) now_ns = 0;
  const Counted counted =
      count_expected(sources, arrivals, expected_.load(std::memory_order_relaxed), &ports_, phase,
                     &order_, now_ns);
  if (counted.numbered > 0) publish_order();
  if (counted.strays > 0) strays_.fetch_add(counted.strays, std::memory_order_relaxed);
  if (counted.datagrams == 0) return counted.payload;
  if (now != 0) {
    if (first_arrival_.load(std::memory_order_relaxed) == 0) {
      first_bytes_.store(counted.bytes, std::memory_order_relaxed);
      first_arrival_.store(now, std::memory_order_relaxed);
    }
    last_arrival_.store(now, std::memory_order_relaxed);
  }
  datagrams_.fetch_add(counted.datagrams, std::memory_order_relaxed);
  bytes_.fetch_add(counted.bytes, std::memory_order_relaxed);
  arrivals_.fetch_add(counted.arrivals, std::memory_order_relaxed);
  return counted.payload;
}

// What the worker receives into: the buffer, and the areas where the
// first arrivals of a receive land whole (each where the next does not
// overwrite it, so that their datagrams' heads are read where they lie)
// and where the heads of the others are kept apart from what each arrival
// overwrites (see DatagramHeads).
struct DatagramReceiver::ReceiveBuffers {
  BlockBuffer buffer = make_block_buffer();
  BlockBuffer areas{static_cast<char*>(
      std::malloc(static_cast<size_t>(DatagramHeads::WHOLE_ARRIVALS) * TEST_BUFFER_SIZE))};
  BlockBuffer heads{
      static_cast<char*>(std::malloc(static_cast<size_t>(LARGEST_DATAGRAM_BATCH) *
                                     DatagramHeads::HEADS_PER_ARRIVAL * DATAGRAM_HEAD_SIZE))};
};

void DatagramReceiver::run() {
  ReceiveBuffers buffers;
  SocketOwner socket;
  const bool bound = set_up(buffers, &socket);
  settled_.raise();
  if (bound) count_for_ever(socket.get(), buffers);
}

bool DatagramReceiver::set_up(const ReceiveBuffers& buffers, SocketOwner* socket) {
  Report out(settings_);
  if (!buffers.buffer || !buffers.areas || !buffers.heads) {
    out.no_memory();
    return false;
  }
  socket->reset(open_datagram_socket());
  if (!socket->valid()) {
    out.error_line(Call::SocketDatagram, last_socket_error());
    return false;
  }
  const SocketHandle s = socket->get();
  set_socket_buffers(s);
  // Forged ICMP "fragmentation needed" messages would otherwise have every
  // datagram to that host sent in small fragments for minutes.
  use_interface_mtu(s);
  if (bind_socket(s, settings_.local_address, port_bits(settings_.udp_port)) != 0) {
    out.error_line(Call::BindDatagram, last_socket_error());
    return false;
  }
  // Coalesced arrivals (where the system offers them) cost one receive for
  // many datagrams; each is still counted with its bytes.
  enable_datagram_coalescing(s);
  // Where the system tells what the full buffer dropped, the receiving
  // side can say that it, not the network, lost those datagrams.
  enable_datagram_drop_count(s);
  // The jitter is of arrivals as the system took them in, not as this
  // thread got to them.
  enable_arrival_times(s);
  // Where settle() sends its marks: the bound address, or loopback for a
  // socket bound to every address.
  if (read_local_address(s, &own_address_, &own_port_) != 0) own_port_ = 0;
  if (own_address_ == 0) own_address_ = parse_dotted_address("127.0.0.1");
  socket_.store(s, std::memory_order_release);
  return true;
}

void DatagramReceiver::count_for_ever(SocketHandle s, const ReceiveBuffers& buffers) {
  // Each datagram's head is kept where they are of the size the phase
  // expects.
  DatagramHeads keep;
  keep.areas = buffers.areas.get();
  keep.heads = buffers.heads.get();
  keep.size = DATAGRAM_HEAD_SIZE;
  uint32_t drop_counter = 0;  // the worker's own copy of the latest reading
  DatagramSource sources[LARGEST_DATAGRAM_BATCH];
  // While datagrams come fast, the worker pauses and takes what came
  // instead of waiting on the socket (net/receive_pace).
  ReceivePace pace;
  PaceStep step;
  for (;;) {
    const bool waits = step.wait;
    if (!waits) pause_briefly(step.pause_ns);
    keep.segment = static_cast<int32_t>(expected_.load(std::memory_order_relaxed) & 0xFFFFFFFF);
    const Outcome received = receive_datagram_batch(s, buffers.buffer.get(), TEST_BUFFER_SIZE,
                                                    sources, &drop_counter, &keep, waits);
    // When the receive returned, for the pace and the phase's interval (a
    // failed reading leaves the receive out of the interval).
    int64_t now = 0;
    if (!read_counter(&now)) now = 0;
    if (!received.moved()) {
      step = pace.after(0, now);
      // Reported by the phase that it spoils, in a few lines; nothing come
      // while paced is no failure.
      if (waits || !would_block(received.error)) record_failure(received.error);
      continue;
    }
    const int arrivals = static_cast<int>(received.count);
    // settle()'s marks are taken once the batch is counted: it reads the
    // tally after them.
    const uint32_t marks = settle_marks(sources, arrivals);
    follow_order_phase();
    // Everything but the marks goes to the tally or the strays (an empty
    // datagram of anyone else's adds to neither).
    int64_t payload = 0;
    if (static_cast<uint32_t>(arrivals) > marks) {
      drop_counter_.store(drop_counter, std::memory_order_relaxed);
      payload = count_batch(sources, arrivals, now);
    }
    step = pace.after(payload, now);
    if (marks > 0) marks_seen_.fetch_add(marks, std::memory_order_release);
  }
}

}  // namespace throva

// The seam between THROVA and the operating system: IPv4 sockets, name
// lookup, signals, threads and sleeping (the clock is platform/counter.h).
// Only the files of this folder (POSIX with Linux's or the other systems'
// own calls, or Windows; chosen by the build) include system headers;
// everything else uses these procedures.
// Addresses are IPv4 in network byte order; ports are host-order 16-bit
// values. Every procedure is safe to call from any thread; a socket is used
// by one thread at a time, except that one thread may send on a datagram
// socket while another receives on it.
#ifndef THROVA_PLATFORM_PLATFORM_H
#define THROVA_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>

#include "platform/outcome.h"

namespace throva {

// Wide enough for a POSIX descriptor and for a Windows SOCKET, whose
// invalid value is also all ones.
using SocketHandle = intptr_t;
constexpr SocketHandle INVALID_SOCKET_HANDLE = -1;

// Makes standard output show each line as it is written, also into a pipe
// or a file.
void line_buffer_output();

// What standard output is, for the live readout: not a terminal (a pipe, a
// file, or a terminal whose TERM is "dumb"), a terminal that takes the VT
// sequences for erasing and moving within a line, or one that takes only
// carriage returns (a Windows console without virtual-terminal processing,
// or a POSIX terminal without TERM). On Windows the first call switches the
// console's virtual-terminal processing on where it can.
enum class TerminalKind { None, Sequences, CarriageReturn };
TerminalKind stdout_terminal();

// The width of standard output's terminal in columns, or 0 when unknown.
int terminal_columns();

// Where standard output is a terminal, opens that terminal once more, as a
// descriptor of the program's own that never waits, for the writes below:
// the descriptor it shares with its shell stays as it was. Called once at
// start-up, before any thread; nothing where standard output is no
// terminal or the terminal cannot be opened again.
void open_terminal_without_waiting();

// Writes what of `length` bytes standard output takes at once, past
// stdio's buffer, and drops the rest: it never waits, so it is safe in a
// signal handler whatever the output is doing.
void write_stdout_now(const char* text, size_t length);

// Writes `length` bytes (at most 4096) to standard output past stdio's
// buffer only where that cannot block, and returns how many went: all of
// them, or none when standard output has no room for them now (a pipe or
// socket nobody reads) or cannot be written at all. A terminal (opened by
// open_terminal_without_waiting) takes what it has room for, which may be
// a part. Where the system cannot tell (Windows), it writes them all.
size_t write_stdout_if_room(const char* text, size_t length);

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
// no socket the program opens later becomes standard input, output or
// error. Called first thing, before anything else opens a descriptor.
void open_closed_standard_descriptors();

// Starts the socket layer where it needs it (version 1.1 is asked for).
// Returns 0, or -1 (the code is then in last_socket_error()).
int sock_init();

// The last socket error code of the calling thread.
int last_socket_error();

// New IPv4 sockets, or INVALID_SOCKET_HANDLE.
SocketHandle open_stream_socket();
SocketHandle open_datagram_socket();
void close_socket(SocketHandle s);

// Makes a blocked send or receive on `s` give up after `ms` milliseconds
// without progress (at least one); the call then ends PeerSilent. Returns
// 0 or -1. The same in whole seconds.
int set_silence_limit_ms(SocketHandle s, int64_t ms);
inline int set_silence_limit(SocketHandle s, int seconds) {
  return set_silence_limit_ms(s, int64_t{seconds} * 1000);
}

// Ends both directions of a connection: later receives return 0 at once.
void shutdown_socket(SocketHandle s);

// Socket buffer sizes. Return 0 or -1.
int set_receive_buffer(SocketHandle s, int bytes);
int set_send_buffer(SocketHandle s, int bytes);

// The error a connection has met and not yet reported through a call (a
// reset by its peer, say), taken from the socket (SO_ERROR); 0 when none,
// or when the system cannot say.
int pending_socket_error(SocketHandle s);

// Whether a connection is over both ways: shut down by shutdown_socket
// (another thread may have done it) or reset. False where the system does
// not tell.
bool connection_shut(SocketHandle s);

// Whether a connected TCP socket sends a segment shorter than its path's
// largest at once (TCP_NODELAY) or holds it until what it sent before is
// acknowledged (Nagle's rule, the default). Returns 0 or -1.
int set_no_delay(SocketHandle s, bool on);

// How many bytes a blocked receive on a stream socket waits for before it
// returns (SO_RCVLOWAT; 1, the default, returns with the first byte): it
// still returns with less at the peer's close, an error or its time-out,
// and never waits for more than it asked for. Where the system also holds
// the wake-up until then (Linux), a receiver of small blocks is woken far
// less often. Returns 0, or -1 where it cannot be set.
int set_receive_low_mark(SocketHandle s, int bytes);

// Lets a listening stream socket bind its port at once when the port's
// last connections still wait in TIME-WAIT (a server restarted right after
// serving a client), while a second live listener on it is still refused:
// SO_REUSEADDR on POSIX systems, SO_EXCLUSIVEADDRUSE on Windows (whose
// SO_REUSEADDR would let two listeners share the port). Call it before
// binding; datagram sockets do not use it. Returns 0 or -1.
int reuse_listening_address(SocketHandle s);

// Return 0 or -1.
int bind_socket(SocketHandle s, uint32_t address, uint16_t port);
int listen_socket(SocketHandle s, int backlog);
int connect_socket(SocketHandle s, uint32_t address, uint16_t port);

// Waits until `s` is readable, at most `timeout_ms` milliseconds (0: a
// look): 1 readable, 0 timed out, -1 failed. The same in whole seconds.
int wait_readable_ms(SocketHandle s, int64_t timeout_ms);
inline int wait_readable(SocketHandle s, int timeout_seconds) {
  return wait_readable_ms(s, int64_t{timeout_seconds} * 1000);
}

// The next connection on a listener, with the peer's address and port, or
// INVALID_SOCKET_HANDLE.
SocketHandle accept_socket(SocketHandle s, uint32_t* peer_address, uint16_t* peer_port);

// One transfer call each (retried only when interrupted by a signal).
// Moved with the bytes moved; PeerClosed when a receive finds the peer gone;
// PeerSilent when the socket's silence limit passed; Failed with the code.
Outcome send_some(SocketHandle s, const char* data, int length);
Outcome receive_some(SocketHandle s, char* buffer, int length);
// Where a datagram goes: address:port (address in network byte order),
// or, when `connected`, the socket's connected peer, named by no address.
struct DatagramTarget {
  uint32_t address;
  uint16_t port;
  bool connected = false;
};
Outcome send_datagram(SocketHandle s, const char* data, int length, const DatagramTarget& to);
// Where a datagram came from: address (network byte order) and port;
// 0.0.0.0:0 where it is not known.
struct DatagramSource {
  uint32_t address = 0;
  uint16_t port = 0;
  // Filled by receive_datagram_batch: the arrival's payload and the size of
  // each datagram in it (a coalesced arrival's segment size, whose last
  // segment may be shorter; otherwise the payload).
  int64_t payload = 0;
  int32_t segment = 0;
  // Filled by receive_datagram_batch where heads are kept: the heads of
  // the arrival's first `heads_kept` datagrams, each `heads_stride` bytes
  // after the one before; and when the system took it in, in nanoseconds
  // of its wall clock (only differences mean anything), or 0 where it
  // does not tell (see enable_arrival_times).
  const char* heads = nullptr;
  int heads_kept = 0;
  int heads_stride = 0;
  int64_t arrival_ns = 0;

  // The datagrams the arrival holds, as its payload and segment size say;
  // 0 for an empty one.
  int64_t datagrams() const {
    return payload > 0 && segment > 0 ? (payload + segment - 1) / segment : 0;
  }
};

// Where receive_datagram_batch keeps each datagram's first `size` bytes,
// since every arrival overwrites the buffer. The first WHOLE_ARRIVALS
// arrivals of a call land whole, the first in the buffer and the others in
// `areas` (WHOLE_ARRIVALS of the buffer's length, few enough to stay in a
// processor's cache; the last is what the later arrivals overwrite), and
// every datagram's head is read where it lies. Of the later arrivals,
// `heads` (LARGEST_DATAGRAM_BATCH x HEADS_PER_ARRIVAL x `size` bytes) keeps
// the first `size` bytes of each datagram of `segment` bytes (more than
// `size`) a coalesced arrival holds, up to HEADS_PER_ARRIVAL, and of any
// other arrival its first datagram's.
struct DatagramHeads {
  static constexpr int WHOLE_ARRIVALS = 4;
  static constexpr int HEADS_PER_ARRIVAL = 64;
  char* areas = nullptr;
  char* heads = nullptr;
  int size = 0;
  int32_t segment = 0;
};
// With `from`, also where the datagram came from.
Outcome receive_datagram(SocketHandle s, char* buffer, int length, DatagramSource* from = nullptr);

// Datagrams in batches, one call each way: where the system offers it
// (Linux) a batch is one segmented send (UDP_SEGMENT) or one multi-message
// send (sendmmsg), and a receive takes several datagrams (recvmmsg), also
// coalesced ones (UDP_GRO). Elsewhere each call moves one datagram
// (platform/datagram_single.cc, shared by those systems).

// The most datagrams one batch carries.
constexpr int LARGEST_DATAGRAM_BATCH = 64;

// Sends `count` datagrams (1 to LARGEST_DATAGRAM_BATCH) to `to`, each the
// first `size` bytes of `data`, in one call: segmented when `segmented`
// (count x size at most 65507 bytes), else as separate messages. With
// `heads` (`head_size` bytes each, fewer than `size`), the i-th datagram
// begins with the i-th head in place of data's first `head_size` bytes,
// also where the system cuts one segmented send into datagrams; where a
// batch is a single datagram (systems without batches), `data` goes as it
// stands, and the caller has put the first head in it. Moved with how many
// datagrams the system took (all of a segmented batch, possibly fewer of
// the others), Failed with the code, NoRoom when this host's send queue
// refused the first of them (see report_send_queue_refusals), or Refused
// when the system will not segment these datagrams (it lacks segmentation,
// or `size` does not fit the route's MTU): nothing was sent, and
// unsegmented batches should be used.
Outcome send_datagram_batch(SocketHandle s, const char* data, int size, int count,
                            const DatagramTarget& to, bool segmented, const char* heads = nullptr,
                            int head_size = 0);

// Sends the first count x `size` bytes of `data` (at most 65507) to `to`
// as `count` datagrams of `size` bytes, one after another, in one
// segmented call. Results as send_datagram_batch's segmented one (Refused
// where there are no segmented sends).
Outcome send_datagram_run(SocketHandle s, const char* data, int size, int count,
                          const DatagramTarget& to);

// Asks the system to refuse a datagram that this host's own send queue
// (the interface's queueing discipline, on a link slower than the host)
// has no room for, instead of dropping it in silence and calling the send
// a success: the send then ends NoRoom (Linux IP_RECVERR; other systems
// refuse such datagrams of themselves). Turned off again, the reports the
// socket kept meanwhile are discarded, the one a later call would return
// too. Reports of earlier datagrams (ICMP errors) fail no later send or
// receive, asked for or not. Returns 0, or -1 where it cannot be asked for.
int report_send_queue_refusals(SocketHandle s, bool on);

// The bytes of the datagrams handed to this socket that have not yet left
// this host (still in its send queue), as the system charges them (Linux
// SIOCOUTQ). Returns 0, or -1 where the system does not tell.
int read_unsent_datagram_bytes(SocketHandle s, int64_t* bytes);

// The packets that the interface a connected datagram socket sends
// through (the one holding its source address) has dropped on sending
// since it came up, wrapping at 2^32. A device that takes packets faster
// than it can pass them on, such as a tunnel's, drops them past every
// queue a send could hear from. Returns 0, or -1 where the system does not
// tell.
int read_send_drops(SocketHandle s, uint32_t* drops);

// What this host's reassembly of IP fragments has done over the system's
// life, each count wrapping at 2^32 (Linux: the namespace's IP counters in
// /proc/net/snmp, for every datagram of the host).
struct ReassemblyCounts {
  uint32_t fragments = 0;    // fragments that arrived to be reassembled (ReasmReqds)
  uint32_t reassembled = 0;  // datagrams made whole from them (ReasmOKs)
  // Reassemblies given up other than by a time-out (ReasmFails less
  // ReasmTimeout): mostly fragments a full buffer turned away, one each;
  // also a stale queue that a later fragment of the same number found.
  uint32_t given_up = 0;
};
// Returns 0, or -1 where the system does not tell.
int read_reassembly_counts(ReassemblyCounts* counts);

// The packets a datagram socket has dropped over its life because its
// receive buffer was full (or, rarely, for a bad checksum), a coalesced
// packet counting once, wrapping at 2^32 (Linux SO_MEMINFO's drops): read
// at any moment, not only with an arrival as enable_datagram_drop_count's
// count. Returns 0, or -1 where the system does not tell.
int read_socket_drops(SocketHandle s, uint32_t* drops);

// The address (network byte order) and port a socket is bound to; the
// address is 0 for a socket bound to every address. Returns 0 or -1.
int read_local_address(SocketHandle s, uint32_t* address, uint16_t* port);

// The largest IP packet a connected datagram socket's path carries, as
// the system has been told (Linux IP_MTU: the interface's, or lower where
// an ICMP "fragmentation needed" said so), or -1 where it does not tell.
int read_path_mtu(SocketHandle s);

// Has a datagram socket send at its interface's MTU and pay no heed to
// ICMP "fragmentation needed" messages, which any host can forge to make
// it send in small fragments for as long as the system remembers them
// (Linux IP_MTU_DISCOVER with IP_PMTUDISC_OMIT: a datagram larger than the
// interface's MTU leaves in fragments of that size, without the
// don't-fragment flag, so a router on a smaller path splits it further).
// Returns 0, or -1 where it cannot be asked for (the path's MTU as the
// system knows it then rules).
int use_interface_mtu(SocketHandle s);

// The largest IP packet a connected datagram socket sends: the MTU of its
// interface (the one holding its source address) where it sends at that
// (see use_interface_mtu), else its path's; -1 where the system does not
// tell.
int read_sending_mtu(SocketHandle s);

// A short wait (a fraction of a millisecond where the system can sleep
// that briefly) for this host's send queue to make room after it refused
// a datagram.
void wait_for_send_room();

// Asks the system to hand this datagram socket's arrivals over coalesced
// where it can. Returns 0, or -1 where it cannot (nothing changes then).
int enable_datagram_coalescing(SocketHandle s);

// Asks the system to tell when each arrival came in (Linux SO_TIMESTAMPNS:
// as the kernel took it, not as a receive call got to it). Returns 0, or
// -1 where it cannot (arrival times then stay 0).
int enable_arrival_times(SocketHandle s);

// Asks the system to tell, with each arrival, how many packets this
// datagram socket has dropped so far because its receive buffer was full
// (Linux SO_RXQ_OVFL: a count over the socket's life, in packets, a
// coalesced one counting once, wrapping at 2^32). Returns 0, or -1 where
// the system cannot say (the count then stays unknown).
int enable_datagram_drop_count(SocketHandle s);

// Waits for at least one datagram and takes as many as are waiting, up to
// LARGEST_DATAGRAM_BATCH arrivals, each received into `buffer` (`length`
// bytes, enough for the largest datagram; each overwrites the last), with
// `heads` their datagrams' heads kept apart (see DatagramHeads). Sets
// sources[i] (`sources` has room for LARGEST_DATAGRAM_BATCH) to the i-th
// arrival: where it came from, its payload and segment size (a coalesced
// arrival holds its segments' datagrams; a zero-length one has a payload
// of 0), its heads and when it came. Where the drop count is on, sets
// *drops to the socket's count as of the last arrival taken (the system
// says nothing while it is 0; *drops is then left as it is). Moved with
// the number of arrivals, or Failed with the code. The calls of one thread
// may keep a layout of the receive areas for its next calls. Without
// `wait`, a call that finds nothing come fails at once with the system's
// would-block code (see would_block); where the system cannot receive
// without waiting (no batches), it waits.
Outcome receive_datagram_batch(SocketHandle s, char* buffer, int length, DatagramSource* sources,
                               uint32_t* drops, const DatagramHeads* heads = nullptr,
                               bool wait = true);

// Whether a failed call's `error` says only that nothing had come.
bool would_block(int error);

// A datagram socket's peer for the sends that follow: a send to a
// `connected` target then goes to it without naming an address, which spares
// the system a route lookup per datagram, and the socket takes datagrams
// from that peer only until it is disconnected. Sends to the connected
// peer pass over the system's reports that the peer's port refused earlier
// datagrams, as sends naming the address never hear of them. Return 0, or
// -1 where it cannot be done or is not worth it (Windows): sends then name
// the address.
int connect_datagram_socket(SocketHandle s, uint32_t address, uint16_t port);
// Undoes it: the socket takes datagrams from any sender again, its bound
// address and port unchanged where they were bound by number (a port the
// system chose at bind, for port 0, is given up).
int disconnect_datagram_socket(SocketHandle s);

// What a TCP sender's own socket knows of its path: round trips and where
// its sending time went, in microseconds, counted over the connection's
// life (a phase takes the difference of two readings).
struct TcpPathReading {
  int64_t rtt_us = 0;             // smoothed round trip
  int64_t min_rtt_us = 0;         // the smallest round trip seen
  int64_t rto_us = 0;             // the retransmission timeout now; 0 where not told
  int64_t busy_us = 0;            // time with data to send
  int64_t window_limited_us = 0;  // of that, held by the peer's receive window or our send buffer
  int64_t peer_window_limited_us = 0;  // of that, held by the peer's receive window alone
  // How long ago, at the reading, the last acknowledgement arrived; -1
  // where the system does not tell.
  int64_t last_ack_age_us = -1;
  // How long ago, at the reading, data last arrived (before any, since the
  // connection was made); -1 where the system does not tell.
  int64_t last_data_age_us = -1;
  // Packets that arrived out of order since the connection was made (a
  // lost segment's followers); -1 where the system does not tell.
  int64_t out_of_order_packets = -1;
  // Since the connection was made: the data segments sent, those sent
  // again included, and the segments sent again (lost, or taken for lost);
  // -1 where the system does not tell. The system's counters are 32 bits
  // wide and wrap.
  int64_t data_segments_sent = -1;
  int64_t retransmitted_segments = -1;
};

// Reads the socket's view (Linux TCP_INFO, Windows SIO_TCP_INFO). Returns
// 0, or -1 where the system does not tell.
int read_tcp_path(SocketHandle s, TcpPathReading* reading);

// The bytes handed to a connected TCP socket that its peer has not yet
// acknowledged: still queued in the socket or in flight (Linux SIOCOUTQ).
// Returns 0, or -1 where the system does not tell (then nothing is known
// of what the peer received).
int read_unacknowledged_bytes(SocketHandle s, int64_t* bytes);

// The bytes that have arrived on a connected stream socket and wait to be
// read (FIONREAD). Returns 0, or -1 where the system does not tell.
int read_waiting_bytes(SocketHandle s, int64_t* bytes);

// The dotted-address parse of inet_addr: an invalid text gives 0xFFFFFFFF.
uint32_t parse_dotted_address(const char* text);

// Looks `name` up for IPv4. Returns 0 and the first address, or the
// lookup's nonzero error code.
int lookup_ipv4(const char* name, uint32_t* address);

// A send on a connection the peer has closed fails with an error code
// instead of ending the process.
void ignore_broken_pipe();

// Runs `handler` on the interrupt signal and on the termination signal
// (SIGTERM: kill, service managers and container engines stop a process
// with it). A process 1 of a container gets only the signals it handles,
// so installing the handler is what lets such a process be stopped.
void install_interrupt_handler(void (*handler)(int));

// Ends the process at once, flushing and closing nothing.
[[noreturn]] void exit_now(int status);

// The stack every THROVA thread asks for. Sanitizer builds, whose frames
// are larger, raise it at compile time.
#ifdef THROVA_THREAD_STACK_SIZE
constexpr size_t THREAD_STACK_SIZE = THROVA_THREAD_STACK_SIZE;
#else
constexpr size_t THREAD_STACK_SIZE = 65536;
#endif

// Starts a detached thread running body(arg) with the given stack size,
// with the interrupt and termination signals blocked in it: they are
// handled by the main thread only. Returns 0, or -1 when the thread cannot
// be started.
int start_detached_thread(void (*body)(void*), void* arg, size_t stack_bytes);

void sleep_ms(long milliseconds);

// A pause of the calling thread as near `nanoseconds` (under a
// millisecond) as the system keeps it: on Linux the thread's timer slack
// is lowered to a microsecond on its first pause. Where the system cannot
// sleep that briefly, it returns at once.
void pause_briefly(int64_t nanoseconds);

}  // namespace throva

#endif

// Linux's own calls behind the seam: datagram batches (sendmmsg, segments
// of one send, recvmmsg with coalesced arrivals and the drop count), what
// the kernel counts (a socket's unsent and unacknowledged bytes and its
// drops, a link's send drops, the host's reassemblies), the reports of
// earlier datagrams in a socket's error queue, the path and interface MTUs
// (and sending at the interface's), the TCP path readings, and the block
// loops' stream send and receive as the system calls themselves. Safe from
// any thread, as platform.h says.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/errqueue.h>
#include <linux/if_link.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix_calls.h"

namespace throva {

using posix::datagram_outcome;
using posix::fd;
using posix::make_address;
using posix::retry_refused;
using posix::source_of;

// The system call itself: the thread sanitizer takes every connect() for
// the start of a socket's life, which a receive under way in another
// thread would race; for a datagram socket it only names the peer.
int posix::connect_datagram(SocketHandle s, const sockaddr* to, socklen_t length) {
  return syscall(SYS_connect, fd(s), to, length) == 0 ? 0 : -1;
}

// The system calls themselves. In a process of more than one thread the C
// library's send() and recv() are cancellation points, each call two
// atomic updates of the thread's state around the call; THROVA cancels no
// thread, and a sender of 1 KiB blocks makes a million and more such calls
// a second (2.6 % of its CPU in a profile).
long posix::stream_send(int socket_fd, const char* data, size_t length) {
  return syscall(SYS_sendto, socket_fd, data, length, 0, nullptr, 0);
}

long posix::stream_receive(int socket_fd, char* buffer, size_t length) {
  return syscall(SYS_recvfrom, socket_fd, buffer, length, 0, nullptr, nullptr);
}

namespace {

// Whether control message `c` holds `size` bytes of data: one cut short
// (MSG_CTRUNC, where the room given was too small) may hold less.
bool holds(const cmsghdr* c, size_t size) { return c->cmsg_len >= CMSG_LEN(size); }

}  // namespace

// The reports wait in the socket's error queue (IP_RECVERR).
bool posix::is_earlier_report(int socket_fd, int error) {
  bool reported = error == ECONNREFUSED;
  // The caller reads the call's error from errno afterwards.
  const int call_error = errno;
  for (int i = 0; i < 64; ++i) {
    // Room for the report and its offender's address, and for the arrival
    // time that a socket with timestamps on gets with it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in)) +
                                  CMSG_SPACE(sizeof(timespec))];
    msghdr m;
    std::memset(&m, 0, sizeof m);
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    if (recvmsg(socket_fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) break;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
      if (!holds(c, sizeof(sock_extended_err))) continue;
      sock_extended_err report;
      std::memcpy(&report, CMSG_DATA(c), sizeof report);
      if (report.ee_origin == SO_EE_ORIGIN_ICMP && static_cast<int>(report.ee_errno) == error)
        reported = true;
    }
  }
  errno = call_error;
  return reported;
}

namespace {

// Whether the kernel segments datagrams (UDP_SEGMENT, Linux 4.18): a
// kernel without it would ignore the control message and send the whole
// batch as one datagram, so it is asked once, not assumed.
bool kernel_segments() {
  static const bool segments = [] {
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 0;
    socklen_t length = sizeof size;
    const bool known = probe >= 0 && getsockopt(probe, SOL_UDP, UDP_SEGMENT, &size, &length) == 0;
    if (probe >= 0) close(probe);
    return known;
  }();
  return segments;
}

// The destination of a message: none (`to` null) for the connected peer.
void address_message(msghdr* message, const sockaddr_in* to) {
  if (to == nullptr) return;
  message->msg_name = const_cast<sockaddr_in*>(to);
  message->msg_namelen = sizeof *to;
}

// Each datagram as its head (where there are heads) and the rest of
// `data`, or `data` whole: the pieces of `count` datagrams, two each at
// most. Returns how many pieces.
size_t datagram_pieces(iovec* pieces, const char* data, int size, int count, const char* heads,
                       int head_size) {
  size_t n = 0;
  for (int i = 0; i < count; ++i) {
    if (heads == nullptr) {
      pieces[n++] = {const_cast<char*>(data), static_cast<size_t>(size)};
      continue;
    }
    pieces[n++] = {const_cast<char*>(heads + static_cast<ptrdiff_t>(i) * head_size),
                   static_cast<size_t>(head_size)};
    pieces[n++] = {const_cast<char*>(data + head_size), static_cast<size_t>(size - head_size)};
  }
  return n;
}

// With `run`, the datagrams are data's first count x size bytes.
Outcome send_segmented(int socket_fd, const char* data, int size, int count, const sockaddr_in* to,
                       const char* heads, int head_size, bool run = false) {
  if (!kernel_segments()) return outcome::ended(Ending::Refused);
  // The kernel cuts the pieces' bytes into segments of `size`, whichever
  // pieces they come from: each segment is one datagram's head and rest.
  iovec pieces[2 * LARGEST_DATAGRAM_BATCH];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
  msghdr message{};
  address_message(&message, to);
  message.msg_iov = pieces;
  if (run) {
    pieces[0] = {const_cast<char*>(data), static_cast<size_t>(size) * static_cast<size_t>(count)};
    message.msg_iovlen = 1;
  } else {
    message.msg_iovlen = datagram_pieces(pieces, data, size, count, heads, head_size);
  }
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&message);
  c->cmsg_level = SOL_UDP;
  c->cmsg_type = UDP_SEGMENT;
  c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
  const uint16_t segment = static_cast<uint16_t>(size);
  std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
  const long sent = retry_refused(socket_fd, [&] { return sendmsg(socket_fd, &message, 0); });
  // A segment does not fit the route's MTU (EMSGSIZE; EINVAL on older
  // kernels), or the device cannot checksum segments (EIO).
  if (sent < 0 && (errno == EMSGSIZE || errno == EINVAL || errno == EIO))
    return outcome::ended(Ending::Refused);
  if (sent < 0) return datagram_outcome(sent);
  return outcome::moved(sent / size);
}

Outcome send_messages(int socket_fd, const char* data, int size, int count, const sockaddr_in* to,
                      const char* heads, int head_size) {
  iovec pieces[2 * LARGEST_DATAGRAM_BATCH];
  const size_t per_message = heads == nullptr ? 1 : 2;
  datagram_pieces(pieces, data, size, count, heads, head_size);
  mmsghdr messages[LARGEST_DATAGRAM_BATCH];
  std::memset(messages, 0, sizeof messages);
  for (int i = 0; i < count; ++i) {
    address_message(&messages[i].msg_hdr, to);
    messages[i].msg_hdr.msg_iov = &pieces[static_cast<size_t>(i) * per_message];
    messages[i].msg_hdr.msg_iovlen = per_message;
  }
  const long sent = retry_refused(
      socket_fd, [&] { return sendmmsg(socket_fd, messages, static_cast<unsigned>(count), 0); });
  return datagram_outcome(sent);
}

}  // namespace

Outcome send_datagram_batch(SocketHandle s, const char* data, int size, int count,
                            const DatagramTarget& target, bool segmented, const char* heads,
                            int head_size) {
  const sockaddr_in sa = make_address(target.address, target.port);
  const sockaddr_in* to = target.connected ? nullptr : &sa;
  if (head_size <= 0 || head_size >= size) heads = nullptr;
  if (segmented) return send_segmented(fd(s), data, size, count, to, heads, head_size);
  return send_messages(fd(s), data, size, count, to, heads, head_size);
}

Outcome send_datagram_run(SocketHandle s, const char* data, int size, int count,
                          const DatagramTarget& target) {
  const sockaddr_in sa = make_address(target.address, target.port);
  return send_segmented(fd(s), data, size, count, target.connected ? nullptr : &sa, nullptr, 0,
                        true);
}

int report_send_queue_refusals(SocketHandle s, bool on) {
  // Without IP_RECVERR the kernel takes a datagram its queueing discipline
  // dropped for sent. With it, the socket also keeps the ICMP reports it
  // hears of (they are charged to its receive buffer); turning it off
  // discards them, and reading the socket's error the one a later call
  // would have returned.
  const int value = on ? 1 : 0;
  if (setsockopt(fd(s), IPPROTO_IP, IP_RECVERR, &value, sizeof value) != 0) return -1;
  if (!on) {
    int pending = 0;
    socklen_t length = sizeof pending;
    getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &pending, &length);
  }
  return 0;
}

int read_unsent_datagram_bytes(SocketHandle s, int64_t* bytes) {
  // On a datagram socket: the buffers of its datagrams not yet sent on.
  int unsent = 0;
  if (ioctl(fd(s), SIOCOUTQ, &unsent) != 0 || unsent < 0) return -1;
  *bytes = unsent;
  return 0;
}

namespace {

// The interface holding the name `interfaces` give the socket's source
// address, or null (the socket is not bound to one yet, or it is not
// found).
const char* source_interface(SocketHandle s, const ifaddrs* interfaces) {
  sockaddr_in local;
  socklen_t length = sizeof local;
  if (getsockname(fd(s), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      local.sin_addr.s_addr == htonl(INADDR_ANY))
    return nullptr;
  for (const ifaddrs* a = interfaces; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address;
    std::memcpy(&address, a->ifa_addr, sizeof address);
    if (address.sin_addr.s_addr == local.sin_addr.s_addr) return a->ifa_name;
  }
  return nullptr;
}

}  // namespace

int read_send_drops(SocketHandle s, uint32_t* drops) {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return -1;
  // The interface holding the source address, then its link's counters.
  const char* name = source_interface(s, interfaces);
  int found = -1;
  for (const ifaddrs* a = interfaces; a != nullptr && name != nullptr && found != 0;
       a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_PACKET || a->ifa_data == nullptr ||
        std::strcmp(a->ifa_name, name) != 0)
      continue;
    rtnl_link_stats stats;
    std::memcpy(&stats, a->ifa_data, sizeof stats);
    *drops = stats.tx_dropped;
    found = 0;
  }
  freeifaddrs(interfaces);
  return found;
}

int read_reassembly_counts(ReassemblyCounts* counts) {
  // Two "Ip:" lines: the field names, then their values.
  FILE* snmp = std::fopen("/proc/net/snmp", "r");
  if (snmp == nullptr) return -1;
  char names[1024] = {}, values[1024] = {};
  bool found = false;
  while (!found && std::fgets(names, sizeof names, snmp) != nullptr)
    found =
        std::strncmp(names, "Ip: ", 4) == 0 && std::fgets(values, sizeof values, snmp) != nullptr;
  std::fclose(snmp);
  if (!found) return -1;
  const char* const wanted[] = {"ReasmReqds", "ReasmOKs", "ReasmFails", "ReasmTimeout"};
  unsigned long long read[4] = {};
  int known = 0;
  char* name_at = nullptr;
  char* value_at = nullptr;
  char* name = strtok_r(names + 4, " \n", &name_at);
  char* value = strtok_r(values + 4, " \n", &value_at);
  for (; name != nullptr && value != nullptr;
       name = strtok_r(nullptr, " \n", &name_at), value = strtok_r(nullptr, " \n", &value_at)) {
    for (int i = 0; i < 4; ++i) {
      if (std::strcmp(name, wanted[i]) != 0) continue;
      read[i] = std::strtoull(value, nullptr, 10);
      ++known;
    }
  }
  if (known != 4) return -1;
  counts->fragments = static_cast<uint32_t>(read[0]);
  counts->reassembled = static_cast<uint32_t>(read[1]);
  counts->given_up = static_cast<uint32_t>(read[2] - read[3]);
  return 0;
}

int read_socket_drops(SocketHandle s, uint32_t* drops) {
  // Kernels before the drops were added fill in fewer words.
  uint32_t words[SK_MEMINFO_VARS] = {};
  socklen_t length = sizeof words;
  if (getsockopt(fd(s), SOL_SOCKET, SO_MEMINFO, words, &length) != 0 ||
      length < (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))
    return -1;
  *drops = words[SK_MEMINFO_DROPS];
  return 0;
}

int read_path_mtu(SocketHandle s) {
  int mtu = 0;
  socklen_t length = sizeof mtu;
  return getsockopt(fd(s), IPPROTO_IP, IP_MTU, &mtu, &length) == 0 && mtu > 0 ? mtu : -1;
}

int use_interface_mtu(SocketHandle s) {
  // IP_PMTUDISC_INTERFACE would refuse (EMSGSIZE) a datagram larger than
  // the interface's MTU; OMIT sends it in fragments.
  const int omit = IP_PMTUDISC_OMIT;
  return setsockopt(fd(s), IPPROTO_IP, IP_MTU_DISCOVER, &omit, sizeof omit) == 0 ? 0 : -1;
}

int read_sending_mtu(SocketHandle s) {
  int mode = 0;
  socklen_t length = sizeof mode;
  if (getsockopt(fd(s), IPPROTO_IP, IP_MTU_DISCOVER, &mode, &length) != 0) return -1;
  if (mode != IP_PMTUDISC_OMIT && mode != IP_PMTUDISC_INTERFACE && mode != IP_PMTUDISC_PROBE)
    return read_path_mtu(s);
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return -1;
  const char* name = source_interface(s, interfaces);
  ifreq request;
  std::memset(&request, 0, sizeof request);
  int mtu = -1;
  if (name != nullptr && std::strlen(name) < sizeof request.ifr_name) {
    std::strcpy(request.ifr_name, name);
    if (ioctl(fd(s), SIOCGIFMTU, &request) == 0 && request.ifr_mtu > 0) mtu = request.ifr_mtu;
  }
  freeifaddrs(interfaces);
  return mtu;
}

int enable_datagram_coalescing(SocketHandle s) {
  const int on = 1;
  return setsockopt(fd(s), SOL_UDP, UDP_GRO, &on, sizeof on) == 0 ? 0 : -1;
}

int enable_arrival_times(SocketHandle s) {
  const int on = 1;
  return setsockopt(fd(s), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0 ? 0 : -1;
}

int enable_datagram_drop_count(SocketHandle s) {
  const int on = 1;
  return setsockopt(fd(s), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0 ? 0 : -1;
}

namespace {

// The pieces each message of a batch receives into: where heads are kept,
// a head apart and the rest of its datagram in the shared buffer, for as
// many datagrams as are kept, then the shared buffer for what follows;
// otherwise the shared buffer alone. Made again only when what it lays
// out changes; each receiving thread has its own.
struct ReceiveLayout {
  char* buffer = nullptr;
  int length = 0;
  DatagramHeads heads;
  bool keeping = false;
  int per_arrival = 0;  // heads kept of an arrival of heads.segment datagrams
  std::vector<iovec> pieces;
  size_t first[LARGEST_DATAGRAM_BATCH] = {}, count[LARGEST_DATAGRAM_BATCH] = {};

  bool lays_out(char* b, int l, const DatagramHeads* h) const {
    return !pieces.empty() && buffer == b && length == l && keeping == (h != nullptr) &&
           (h == nullptr || (heads.areas == h->areas && heads.heads == h->heads &&
                             heads.size == h->size && heads.segment == h->segment));
  }
  // Whether the i-th arrival lands whole in an area of its own.
  bool whole(int i) const {
    return keeping && heads.areas != nullptr && i < DatagramHeads::WHOLE_ARRIVALS;
  }
  void lay_out(char* b, int l, const DatagramHeads* h) {
    buffer = b;
    length = l;
    keeping = h != nullptr;
    if (keeping) heads = *h;
    const bool each = keeping && heads.segment > heads.size && heads.size > 0;
    per_arrival = each ? std::min(DatagramHeads::HEADS_PER_ARRIVAL, l / heads.segment) : 1;
    pieces.clear();
    // What the arrivals after the whole ones overwrite: not the first's.
    char* spare =
        whole(0) ? heads.areas + static_cast<ptrdiff_t>(DatagramHeads::WHOLE_ARRIVALS - 1) * l : b;
    for (int i = 0; i < LARGEST_DATAGRAM_BATCH; ++i) {
      first[i] = pieces.size();
      if (whole(i)) {
        // The first in the buffer itself, as where no heads are kept: a
        // receiver that keeps up takes one arrival a call.
        char* area = i == 0 ? b : heads.areas + static_cast<ptrdiff_t>(i - 1) * l;
        pieces.push_back({area, static_cast<size_t>(l)});
      } else if (!keeping || heads.size <= 0 || heads.size >= l) {
        pieces.push_back({spare, static_cast<size_t>(l)});
      } else {
        char* area =
            heads.heads + static_cast<ptrdiff_t>(i) * DatagramHeads::HEADS_PER_ARRIVAL * heads.size;
        const int datagram = each ? heads.segment : l;
        for (int k = 0; k < per_arrival; ++k) {
          pieces.push_back(
              {area + static_cast<ptrdiff_t>(k) * heads.size, static_cast<size_t>(heads.size)});
          pieces.push_back({spare, static_cast<size_t>(datagram - heads.size)});
        }
        const int rest = l - per_arrival * datagram;
        if (rest > 0) pieces.push_back({spare, static_cast<size_t>(rest)});
      }
      count[i] = pieces.size() - first[i];
    }
  }
};

thread_local ReceiveLayout receive_layout;

}  // namespace

Outcome receive_datagram_batch(SocketHandle s, char* buffer, int length, DatagramSource* sources,
                               uint32_t* drops, const DatagramHeads* heads, bool wait) {
  ReceiveLayout& layout = receive_layout;
  if (!layout.lays_out(buffer, length, heads)) layout.lay_out(buffer, length, heads);
  // Room for a segment size, a drop count and an arrival time.
  constexpr size_t CONTROL_SPACE =
      CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(uint32_t)) + CMSG_SPACE(sizeof(timespec));
  alignas(cmsghdr) char controls[LARGEST_DATAGRAM_BATCH][CONTROL_SPACE];
  sockaddr_in names[LARGEST_DATAGRAM_BATCH];
  mmsghdr messages[LARGEST_DATAGRAM_BATCH];
  std::memset(messages, 0, sizeof messages);
  for (int i = 0; i < LARGEST_DATAGRAM_BATCH; ++i) {
    messages[i].msg_hdr.msg_iov = &layout.pieces[layout.first[i]];
    messages[i].msg_hdr.msg_iovlen = layout.count[i];
    messages[i].msg_hdr.msg_control = controls[i];
    messages[i].msg_hdr.msg_controllen = CONTROL_SPACE;
    messages[i].msg_hdr.msg_name = &names[i];
    messages[i].msg_hdr.msg_namelen = sizeof names[i];
  }
  const long received = retry_refused(fd(s), [&] {
    return recvmmsg(fd(s), messages, LARGEST_DATAGRAM_BATCH, wait ? MSG_WAITFORONE : MSG_DONTWAIT,
                    nullptr);
  });
  if (received < 0) return outcome::failed(errno);
  for (long i = 0; i < received; ++i) {
    const msghdr& m = messages[i].msg_hdr;
    DatagramSource& from = sources[i];
    from = source_of(names[i], m.msg_namelen);
    const int64_t payload = messages[i].msg_len;
    if (payload == 0) continue;
    // A coalesced arrival says its segment size; all its segments but the
    // last have that size.
    int64_t segment = payload;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&m), c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO && holds(c, sizeof(int))) {
        int gso_size = 0;
        std::memcpy(&gso_size, CMSG_DATA(c), sizeof gso_size);
        if (gso_size > 0) segment = gso_size;
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
                 holds(c, sizeof *drops)) {
        std::memcpy(drops, CMSG_DATA(c), sizeof *drops);
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
                 holds(c, sizeof(timespec))) {
        timespec at;
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        from.arrival_ns = int64_t{at.tv_sec} * 1000000000 + at.tv_nsec;
      }
    }
    from.payload = payload;
    from.segment = static_cast<int32_t>(segment);
    const int64_t in_arrival = from.datagrams();
    if (layout.whole(static_cast<int>(i))) {
      // Every datagram's head, where it lies.
      from.heads = static_cast<const char*>(layout.pieces[layout.first[i]].iov_base);
      from.heads_kept = static_cast<int>(in_arrival);
      from.heads_stride = static_cast<int>(segment);
    } else if (layout.keeping && layout.heads.size > 0 && layout.heads.size < length) {
      // Each datagram's head where the arrival is of the datagrams laid
      // out for; else only the first's (the pieces after its head are of
      // another size).
      const int kept = segment == layout.heads.segment && layout.per_arrival > 1
                           ? static_cast<int>(std::min<int64_t>(in_arrival, layout.per_arrival))
                           : 1;
      from.heads = static_cast<const char*>(layout.pieces[layout.first[i]].iov_base);
      from.heads_kept = payload >= layout.heads.size ? kept : 0;
      from.heads_stride = layout.heads.size;
    }
  }
  return outcome::moved(received);
}

int read_tcp_path(SocketHandle s, TcpPathReading* reading) {
  tcp_info info;
  std::memset(&info, 0, sizeof info);
  socklen_t length = sizeof info;
  if (getsockopt(fd(s), IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  // Kernels before 4.10 do not fill in where the sending time went.
  if (length < offsetof(tcp_info, tcpi_sndbuf_limited) + sizeof info.tcpi_sndbuf_limited) return -1;
  reading->rtt_us = info.tcpi_rtt;
  reading->min_rtt_us = info.tcpi_min_rtt;
  reading->rto_us = info.tcpi_rto;
  reading->busy_us = static_cast<int64_t>(info.tcpi_busy_time);
  reading->window_limited_us =
      static_cast<int64_t>(info.tcpi_rwnd_limited + info.tcpi_sndbuf_limited);
  reading->peer_window_limited_us = static_cast<int64_t>(info.tcpi_rwnd_limited);
  // Counted in milliseconds of the kernel's tick.
  reading->last_ack_age_us = int64_t{info.tcpi_last_ack_recv} * 1000;
  reading->last_data_age_us = int64_t{info.tcpi_last_data_recv} * 1000;
  // Kernels before 5.4 do not count out-of-order arrivals.
  if (length >= offsetof(tcp_info, tcpi_rcv_ooopack) + sizeof info.tcpi_rcv_ooopack)
    reading->out_of_order_packets = info.tcpi_rcv_ooopack;
  reading->data_segments_sent = info.tcpi_data_segs_out;
  reading->retransmitted_segments = info.tcpi_total_retrans;
  return 0;
}

int read_unacknowledged_bytes(SocketHandle s, int64_t* bytes) {
  // The send sequence's end less its oldest unacknowledged byte.
  int unacknowledged = 0;
  if (ioctl(fd(s), SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0) return -1;
  *bytes = unacknowledged;
  return 0;
}

void pause_briefly(int64_t nanoseconds) {
  if (nanoseconds <= 0 || nanoseconds >= 1000000) return;
  // A thread's timers may fire up to its slack late (50 us by default),
  // as long as a fast path's whole pause.
  thread_local bool slack_lowered = false;
  if (!slack_lowered) {
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    slack_lowered = true;
  }
  posix::pause_for(nanoseconds);
}

}  // namespace throva

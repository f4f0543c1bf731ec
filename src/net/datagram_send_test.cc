#include "net/datagram_send.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/block_buffer.h"
#include "net/control_message.h"

namespace throva {

namespace {

// A datagram socket bound to a loopback port of its own, by its number (as
// THROVA's are), closed at the end.
struct BoundDatagramSocket {
  SocketHandle s = open_datagram_socket();
  uint16_t port = 0;
  bool holds_a_batch = false;  // its buffer takes a batch of the largest datagrams
  BoundDatagramSocket() {
    // Root may raise the buffer past the system's limit.
    const int room = 64 * 140000;
    holds_a_batch =
        setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) == 0;
    for (int attempt = 0; attempt < 20 && port == 0; ++attempt) {
      // A port free a moment ago, taken by its number.
      const SocketHandle probe = open_datagram_socket();
      bind_socket(probe, htonl(INADDR_LOOPBACK), 0);
      sockaddr_in sa;
      socklen_t len = sizeof sa;
      getsockname(static_cast<int>(probe), reinterpret_cast<sockaddr*>(&sa), &len);
      close_socket(probe);
      if (bind_socket(s, htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)) == 0)
        port = ntohs(sa.sin_port);
    }
  }
  ~BoundDatagramSocket() { close_socket(s); }

  // The datagrams waiting, one receive each; false where one is not of
  // `size` bytes, or its head does not carry the number after the one
  // before (from *next on, which is left past the last), or its filler is
  // not the buffer `expected`'s after a head there (at the start, or in a
  // segmented batch, where the datagrams lie one after another, at a
  // multiple of `size`); datagrams too short for a head are `expected`'s
  // bytes whole.
  bool take_all(int size, const char* expected, int* count, uint32_t* next = nullptr) {
    std::vector<char> in(70000);
    uint32_t number = next != nullptr ? *next : 0;
    *count = 0;
    for (int i = 0; i < 1000; ++i) {
      const ssize_t n = recv(static_cast<int>(s), in.data(), in.size(), MSG_DONTWAIT);
      if (n < 0) break;
      if (n != size) return false;
      const ssize_t after = size > DATAGRAM_HEAD_SIZE ? DATAGRAM_HEAD_SIZE : 0;
      const std::string filler(in.data() + after, n - after);
      bool found = false;
      for (int64_t at = 0; !found && at + size <= TEST_BUFFER_SIZE; at += size)
        found = filler == std::string(expected + at + after, n - after);
      if (!found) return false;
      DatagramHead head;
      if (after > 0 && (!read_datagram_head(in.data(), n, &head) || head.number != number++))
        return false;
      ++*count;
    }
    if (next != nullptr) *next = number;
    return true;
  }
};

TEST(DatagramSend, BatchSizes) {
  // Segmented: as many as fit in 65507 bytes, at most 64.
  struct Case {
    int32_t size;
    int batch;
  } cases[] = {{1, 64}, {1000, 64}, {1024, 63}, {8192, 7}, {32767, 1}, {65507, 1}};
  for (const auto& c : cases) EXPECT_EQ(datagram_batch(c.size), c.batch) << c.size;
}

// Each path puts the same datagrams on the wire: `size` bytes each, the
// marker byte, a head numbering it (where it has room for one) and the
// block buffer's filler, one per segment or message, naming the
// destination or to the socket's connected peer. Separate messages go 64
// to a call at any size.
TEST(DatagramSend, EveryPathSendsWholeDatagramsFromTheBuffer) {
  BlockBuffer buffer = make_block_buffer();
  struct Case {
    const char* path;
    int32_t size;
    bool allow_segments, connected;
    uint32_t batch;
  } cases[] = {
      {"segmented", 1024, true, false, 63},
      {"segmented, one-byte datagrams", 1, true, false, 64},
      {"segmented, connected", 8192, true, true, 7},
      {"separate messages", 1024, false, false, 64},
      {"separate messages, connected", 1024, false, true, 64},
      {"one fits a segmented call", 32767, true, false, 64},
      {"largest, connected", LARGEST_DATAGRAM_SIZE, true, true, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    BoundDatagramSocket receiver;
    DatagramSender sender{open_datagram_socket(), htonl(INADDR_LOOPBACK), receiver.port};
    if (c.connected) {
      ASSERT_EQ(connect_datagram_socket(sender.socket, sender.to.address, sender.to.port), 0);
      sender.to.connected = true;
    }
    if (!c.allow_segments) sender.unsegmented_from = 0;
    sender.sent_before = true;  // segmented once a batch has left the host
    const uint32_t sent = send_test_datagrams(&sender, buffer.get(), c.size);
    EXPECT_EQ(sent, c.batch);
    int arrived = 0;
    uint32_t next = 0;
    EXPECT_TRUE(receiver.take_all(c.size, buffer.get(), &arrived, &next));
    // Without root the largest batches overflow the receiver's buffer.
    if (receiver.holds_a_batch || int64_t{c.size} * c.batch < 100000) {
      EXPECT_EQ(arrived, static_cast<int>(sent));
    } else {
      EXPECT_GT(arrived, 0);
    }
    EXPECT_EQ(sender.failures.count, 0u);
    close_socket(sender.socket);
  }
}

// A connected socket takes datagrams from its peer only; disconnected, it
// takes them from anyone again, at the address and port it was bound to.
TEST(DatagramSend, ConnectingForAPhaseAndDisconnectingAfter) {
  BoundDatagramSocket self, peer, stranger;
  BlockBuffer buffer = make_block_buffer();
  ASSERT_EQ(connect_datagram_socket(self.s, htonl(INADDR_LOOPBACK), peer.port), 0);
  DatagramSender from_peer{peer.s, htonl(INADDR_LOOPBACK), self.port};
  DatagramSender from_stranger{stranger.s, htonl(INADDR_LOOPBACK), self.port};
  from_peer.sent_before = from_stranger.sent_before = true;
  int arrived = 0;
  EXPECT_EQ(send_test_datagrams(&from_stranger, buffer.get(), 1024), 63u);
  EXPECT_EQ(send_test_datagrams(&from_peer, buffer.get(), 1024), 63u);
  uint32_t peer_next = 0, stranger_next = 63;  // the stranger's first 63 were not let in
  EXPECT_TRUE(self.take_all(1024, buffer.get(), &arrived, &peer_next));
  EXPECT_EQ(arrived, 63);
  ASSERT_EQ(disconnect_datagram_socket(self.s), 0);
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  getsockname(static_cast<int>(self.s), reinterpret_cast<sockaddr*>(&sa), &len);
  EXPECT_EQ(ntohs(sa.sin_port), self.port);
  EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(send_test_datagrams(&from_stranger, buffer.get(), 1024), 63u);
  EXPECT_TRUE(self.take_all(1024, buffer.get(), &arrived, &stranger_next));
  EXPECT_EQ(arrived, 63);
}

// A connected socket hears of the peer's closed port (ICMP port
// unreachable, never rate-limited on loopback) from its next call; those
// reports are not failures, as they are not for a socket that names the
// address, on any path.
TEST(DatagramSend, AConnectedPeersClosedPortIsNoFailure) {
  BlockBuffer buffer = make_block_buffer();
  uint16_t closed_port = 0;
  {
    BoundDatagramSocket gone;
    closed_port = gone.port;
  }
  DatagramSender sender{open_datagram_socket(), htonl(INADDR_LOOPBACK), closed_port};
  ASSERT_EQ(connect_datagram_socket(sender.socket, sender.to.address, sender.to.port), 0);
  sender.to.connected = true;
  sender.sent_before = true;
  uint32_t sent = 0;
  for (int i = 0; i < 20; ++i) {
    sent += send_test_datagrams(&sender, buffer.get(), 1024);   // segmented
    sent += send_test_datagrams(&sender, buffer.get(), 32767);  // separate messages
  }
  EXPECT_EQ(sent, 20u * (63 + 64));
  EXPECT_EQ(sender.failures.count, 0u);
  EXPECT_EQ(sender.failures.kinds, 0);
  close_socket(sender.socket);
}

// Where the route's MTU is smaller than a segment, the kernel refuses to
// segment: the sender falls back to separate datagrams without a line, and
// remembers it for that size and larger ones. Needs a network namespace of
// its own whose loopback has a 1500-byte MTU, made in a child process.
TEST(DatagramSend, SegmentationRefusedByTheRouteFallsBackQuietly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo mtu 1500 up") != 0) _exit(10);
    BlockBuffer buffer = make_block_buffer();
    BoundDatagramSocket receiver;
    DatagramSender sender{open_datagram_socket(), htonl(INADDR_LOOPBACK), receiver.port};
    int arrived = 0;
    uint32_t next = 0;
    sender.sent_before = true;
    // 1000 bytes fit the MTU: segmented.
    if (send_test_datagrams(&sender, buffer.get(), 1000) != 64) _exit(11);
    if (sender.unsegmented_from != INT32_MAX) _exit(12);
    if (!receiver.take_all(1000, buffer.get(), &arrived, &next) || arrived != 64) _exit(13);
    // 2000 bytes do not: separate datagrams, remembered.
    if (send_test_datagrams(&sender, buffer.get(), 2000) != 64) _exit(14);
    if (sender.unsegmented_from != 2000) _exit(15);
    if (!receiver.take_all(2000, buffer.get(), &arrived, &next) || arrived != 64) _exit(16);
    if (sender.failures.count != 0) _exit(17);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot make a network namespace here";
  // 11-13: the segmented batch; 14-16: the fallback; 17: a failure counted.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Failures are kept as one entry per distinct code and one count,
// however many calls fail.
TEST(DatagramSend, FailuresKeepEachCodeOnceAndTheirNumber) {
  BoundDatagramSocket receiver;
  BlockBuffer buffer = make_block_buffer();
  DatagramSender sender{open_datagram_socket(), htonl(INADDR_LOOPBACK), receiver.port};
  const SocketHandle open = sender.socket;
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(send_test_datagrams(&sender, buffer.get(), LARGEST_DATAGRAM_SIZE + 1), 0u);
  // A closed socket fails with another code: one more entry; whose queue
  // cannot be read is not segmented, so its 64 separate datagrams are not
  // sent, twice.
  sender.socket = INVALID_SOCKET_HANDLE;
  EXPECT_EQ(send_test_datagrams(&sender, buffer.get(), 1024), 0u);
  sender.unsegmented_from = 0;
  EXPECT_EQ(send_test_datagrams(&sender, buffer.get(), 1024), 0u);
  EXPECT_EQ(sender.failures.count, 1000u * 64 + 64 + 64);
  ASSERT_EQ(sender.failures.kinds, 2);
  EXPECT_EQ(sender.failures.codes[0], EMSGSIZE);
  EXPECT_EQ(sender.failures.codes[1], EBADF);
  close_socket(open);
}

// A sender's first batch goes as separate datagrams, and later ones are
// segmented only while the host's queue has sent on all it was given.
TEST(DatagramSend, SegmentsOnlyOnceABatchHasLeftTheHost) {
  BoundDatagramSocket receiver;
  BlockBuffer buffer = make_block_buffer();
  DatagramSender sender{open_datagram_socket(), htonl(INADDR_LOOPBACK), receiver.port};
  int arrived = 0;
  uint32_t next = 0;  // numbered on from batch to batch
  EXPECT_EQ(send_test_datagrams(&sender, buffer.get(), 1024), 64u);  // separate
  EXPECT_TRUE(receiver.take_all(1024, buffer.get(), &arrived, &next));
  EXPECT_EQ(send_test_datagrams(&sender, buffer.get(), 1024), 63u);  // segmented
  EXPECT_TRUE(receiver.take_all(1024, buffer.get(), &arrived, &next));
  sender.queue_capacity = 1 << 20;  // a queue that has refused: separate again
  EXPECT_EQ(send_test_datagrams(&sender, buffer.get(), 1024), 64u);
  EXPECT_TRUE(receiver.take_all(1024, buffer.get(), &arrived, &next));
  EXPECT_EQ(next, 64u + 63 + 64);
  close_socket(sender.socket);
}

// On a link slower than the host, the host's own queue fills: a refused
// datagram is sent again later, not counted, so every datagram counted as
// sent is one the queue took, and none is lost to it. A network namespace
// of its own (a child process) holds a veth link shaped to 1 Mbit/s with a
// 20 KiB queue; its own counters are the reference.
TEST(DatagramSend, AFullHostQueueLosesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNET) != 0 ||
        std::system("ip link add d0 type veth peer name d1 && ip addr add 198.18.0.1/24 dev d0 && "
                    "ip link set d0 up && ip link set d1 up && "
                    "ip neigh add 198.18.0.2 lladdr 02:00:00:00:00:02 dev d0 && "
                    "tc qdisc add dev d0 root tbf rate 1mbit burst 4k limit 20k") != 0)
      _exit(10);
    BlockBuffer buffer = make_block_buffer();
    for (const int32_t size : {1024, 8192}) {
      DatagramSender sender{open_datagram_socket(), inet_addr("198.18.0.2"), 9};
      if (connect_datagram_socket(sender.socket, sender.to.address, sender.to.port) != 0 ||
          report_send_queue_refusals(sender.socket, true) != 0)
        _exit(11);
      sender.to.connected = true;
      uint32_t sent = 0;
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
      for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < end; ++i)
        sent += send_test_datagrams(&sender, buffer.get(), size);
      if (sender.refusals == 0 || sender.failures.count != 0) _exit(12);
      close_socket(sender.socket);
      // Every datagram taken left through the queue, fragments and all,
      // once it has emptied (20 KiB at 1 Mbit/s: about 0.2 s).
      char text[4096] = {};
      size_t got = 0;
      for (int look = 0; look < 100; ++look) {
        FILE* tc = popen("tc -s qdisc show dev d0", "r");
        got = tc != nullptr ? std::fread(text, 1, sizeof text - 1, tc) : 0;
        if (tc != nullptr) pclose(tc);
        text[got] = '\0';
        if (std::strstr(text, "backlog 0b 0p") != nullptr) break;
        sleep_ms(20);
      }
      long long bytes = 0, packets = 0;  // what left through the queue
      const char* at = std::strstr(text, "Sent ");
      if (got == 0 || at == nullptr ||
          std::sscanf(at, "Sent %lld bytes %lld pkt", &bytes, &packets) != 2)
        _exit(13);
      const long long fragments = size > 1472 ? (size + 8 + 1479) / 1480 : 1;
      if (packets < static_cast<long long>(sent) * fragments) _exit(14);
      std::system(
          "tc qdisc del dev d0 root && tc qdisc add dev d0 root tbf rate 1mbit burst 4k limit 20k");
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "cannot make a shaped dummy link here";
  // 11: the socket; 12: no refusal, or a failure counted; 13: tc's counters;
  // 14: datagrams counted as sent that the queue did not send.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

}  // namespace throva

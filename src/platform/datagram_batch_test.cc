#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

// The receiver's tally is exact however datagrams arrive: coalesced
// (segmented batches to a socket that takes them coalesced), in batches, or
// one by one; zero-length datagrams count nothing.
TEST(DatagramBatch, ReceiverCountsEveryDatagramWithItsBytes) {
  for (bool coalescing : {true, false}) {
    SCOPED_TRACE(coalescing ? "coalescing" : "not coalescing");
    const SocketHandle receiver = open_datagram_socket();
    ASSERT_EQ(bind_socket(receiver, htonl(INADDR_LOOPBACK), 0), 0);
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    getsockname(static_cast<int>(receiver), reinterpret_cast<sockaddr*>(&sa), &len);
    if (coalescing) {
      EXPECT_EQ(enable_datagram_coalescing(receiver), 0);
    }
    set_silence_limit(receiver, 2);  // a receive with nothing more to come ends

    const uint32_t expected_datagrams = 20 * 63 + 20 * 10 + 5;
    const int64_t expected_bytes = 20 * 63 * 1000 + 20 * 10 * 700 + 5 * 300;
    uint32_t datagrams = 0;
    int64_t bytes = 0;
    uint32_t drops = 0;
    long calls = 0;
    std::atomic<uint32_t> counted{0};  // what the sender may read
    std::thread counting([&] {
      std::vector<char> buffer(65536);
      for (int i = 0; i < 100000 && datagrams < expected_datagrams; ++i) {
        if (!receive_datagram_batch(receiver, buffer.data(), 65536, &datagrams, &bytes, &drops).moved()) break;
        ++calls;
        counted = datagrams;
      }
    });
    // The sender waits for each round to be counted (at most 2 s), so that
    // a receiver kept from its CPU by other tests drops nothing.
    auto wait_for = [&](uint32_t total) {
      for (int i = 0; i < 2000 && counted < total; ++i) usleep(1000);
    };
    const SocketHandle sender = open_datagram_socket();
    std::vector<char> data(1000, 'x');
    data[0] = 0;
    for (uint32_t i = 0; i < 20; ++i) {
      EXPECT_EQ(send_datagram_batch(sender, data.data(), 1000, 63, {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)},
                                    true).count, 63);
      EXPECT_EQ(send_datagram_batch(sender, data.data(), 700, 10, {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)},
                                    false).count, 10);
      wait_for((i + 1) * 73);
    }
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(send_datagram(sender, data.data(), 300, {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)}).count, 300);
    EXPECT_TRUE(send_datagram(sender, data.data(), 0, {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)}).moved());
    counting.join();
    EXPECT_EQ(datagrams, expected_datagrams);
    EXPECT_EQ(bytes, expected_bytes);
    EXPECT_LT(calls, static_cast<long>(expected_datagrams));  // many per call
    close_socket(sender);
    close_socket(receiver);
  }
}

// With the drop count on, an arrival tells how many datagrams the full
// receive buffer turned away before it was queued: those sent into a
// buffer nobody emptied, less those it held.
TEST(DatagramBatch, ArrivalsTellTheDropsOfTheFullBuffer) {
  const SocketHandle receiver = open_datagram_socket();
  ASSERT_EQ(bind_socket(receiver, htonl(INADDR_LOOPBACK), 0), 0);
  set_receive_buffer(receiver, 16384);
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  getsockname(static_cast<int>(receiver), reinterpret_cast<sockaddr*>(&sa), &len);
  ASSERT_EQ(enable_datagram_drop_count(receiver), 0);
  set_silence_limit(receiver, 2);
  const SocketHandle sender = open_datagram_socket();
  std::vector<char> data(1000, 'x');
  std::vector<char> buffer(65536);
  const auto send_one = [&] {
    return send_datagram(sender, data.data(), 1000, {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)}).moved();
  };
  uint32_t datagrams = 0, drops = 0;
  int64_t bytes = 0;
  // Nothing dropped yet: the system says nothing, and the count stays.
  ASSERT_TRUE(send_one());
  ASSERT_TRUE(receive_datagram_batch(receiver, buffer.data(), 65536, &datagrams, &bytes, &drops).moved());
  EXPECT_EQ(drops, 0u);
  datagrams = 0;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(send_one());
  // Everything the buffer held, then one sent after the drops that tells them.
  while (wait_readable(receiver, 0) == 1)
    receive_datagram_batch(receiver, buffer.data(), 65536, &datagrams, &bytes, &drops);
  const uint32_t held = datagrams;
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, 200u);
  EXPECT_EQ(drops, 0u);  // those queued before the first drop
  ASSERT_TRUE(send_one());
  ASSERT_TRUE(receive_datagram_batch(receiver, buffer.data(), 65536, &datagrams, &bytes, &drops).moved());
  EXPECT_EQ(drops, 200u - held);
  close_socket(sender);
  close_socket(receiver);
}

// Both receives, the batch and the one-datagram one (other systems'
// batches), tell the port of the last datagram counted from the watched
// address: not another address's, not an empty one's, and nothing where
// none came from there or no one is watched.
TEST(DatagramBatch, ReceivesTellTheWatchedSendersPort) {
  const SocketHandle receiver = open_datagram_socket();
  ASSERT_EQ(bind_socket(receiver, htonl(INADDR_LOOPBACK), 0), 0);
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  getsockname(static_cast<int>(receiver), reinterpret_cast<sockaddr*>(&sa), &len);
  const DatagramTarget to{htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)};
  // Two senders on 127.0.0.1, one on 127.0.0.2, each at a port of its own.
  struct Sender {
    SocketHandle socket;
    uint16_t port;
  };
  const auto sender_on = [](uint32_t address) {
    Sender sender{open_datagram_socket(), 0};
    bind_socket(sender.socket, htonl(address), 0);
    sockaddr_in local;
    socklen_t length = sizeof local;
    getsockname(static_cast<int>(sender.socket), reinterpret_cast<sockaddr*>(&local), &length);
    sender.port = ntohs(local.sin_port);
    return sender;
  };
  const Sender first = sender_on(INADDR_LOOPBACK), second = sender_on(INADDR_LOOPBACK),
               other = sender_on(INADDR_LOOPBACK + 1);
  std::vector<char> data(100, 'x');
  struct Arrival {
    const Sender* from;
    int size;
  };
  struct Case {
    const char* what;
    uint32_t watched;  // host order
    std::vector<Arrival> arrivals;
    uint16_t port;  // what the receive tells; 1 stands for "left as it was"
  };
  const Case cases[] = {
      {"the latest of two", INADDR_LOOPBACK, {{&first, 100}, {&second, 100}}, second.port},
      {"another address after", INADDR_LOOPBACK, {{&first, 100}, {&other, 100}}, first.port},
      {"an empty one after", INADDR_LOOPBACK, {{&first, 100}, {&second, 0}}, first.port},
      {"none from there", INADDR_LOOPBACK + 1, {{&first, 100}, {&second, 100}}, 1},
      {"no one watched", 0, {{&first, 100}}, 1},
  };
  std::vector<char> buffer(65536);
  for (bool batch : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(batch ? "batch: " : "single: ") + c.what);
      for (const Arrival& a : c.arrivals)
        ASSERT_TRUE(send_datagram(a.from->socket, data.data(), a.size, to).moved());
      usleep(10000);
      WatchedSender watched;
      watched.address = htonl(c.watched);
      watched.port = 1;
      uint32_t datagrams = 0, drops = 0;
      int64_t bytes = 0;
      for (int i = 0; i < 10 && wait_readable(receiver, 0) == 1; ++i) {
        if (batch) {
          receive_datagram_batch(receiver, buffer.data(), 65536, &datagrams, &bytes, &drops, &watched);
        } else {
          receive_datagram(receiver, buffer.data(), 65536, &watched);
        }
      }
      EXPECT_EQ(watched.port, c.port);
    }
  }
  for (const Sender* s : {&first, &second, &other}) close_socket(s->socket);
  close_socket(receiver);
}

}  // namespace

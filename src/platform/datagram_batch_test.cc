#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace throva {

namespace {

// One batch receive, its arrivals' datagrams and their bytes added to
// *datagrams and *bytes.
Outcome receive_counted(SocketHandle s, std::vector<char>* buffer, uint32_t* datagrams,
                        int64_t* bytes, uint32_t* drops) {
  DatagramSource sources[LARGEST_DATAGRAM_BATCH];
  const Outcome received =
      receive_datagram_batch(s, buffer->data(), static_cast<int>(buffer->size()), sources, drops);
  for (long i = 0; received.moved() && i < received.count; ++i) {
    *datagrams += static_cast<uint32_t>(sources[i].datagrams());
    *bytes += sources[i].payload;
  }
  return received;
}

// The arrivals tell every datagram with its bytes however datagrams
// arrive: coalesced (segmented batches to a socket that takes them
// coalesced), in batches, or one by one; zero-length datagrams hold none.
TEST(DatagramBatch, ArrivalsTellEveryDatagramWithItsBytes) {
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
        if (!receive_counted(receiver, &buffer, &datagrams, &bytes, &drops).moved()) break;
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
      EXPECT_EQ(send_datagram_batch(sender, data.data(), 1000, 63,
                                    {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)}, true)
                    .count,
                63);
      EXPECT_EQ(send_datagram_batch(sender, data.data(), 700, 10,
                                    {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)}, false)
                    .count,
                10);
      wait_for((i + 1) * 73);
    }
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(
          send_datagram(sender, data.data(), 300, {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)})
              .count,
          300);
    EXPECT_TRUE(send_datagram(sender, data.data(), 0, {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)})
                    .moved());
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
// buffer nobody emptied, less those it held. The socket's own count says
// the same at any moment, before any later arrival.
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
    return send_datagram(sender, data.data(), 1000, {htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)})
        .moved();
  };
  uint32_t datagrams = 0, drops = 0, read_before = 7, read_after = 7;
  int64_t bytes = 0;
  ASSERT_EQ(read_socket_drops(receiver, &read_before), 0);
  // Nothing dropped yet: the system says nothing, and the count stays.
  ASSERT_TRUE(send_one());
  ASSERT_TRUE(receive_counted(receiver, &buffer, &datagrams, &bytes, &drops).moved());
  EXPECT_EQ(drops, 0u);
  datagrams = 0;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(send_one());
  ASSERT_EQ(read_socket_drops(receiver, &read_after), 0);
  // Everything the buffer held, then one sent after the drops that tells them.
  while (wait_readable(receiver, 0) == 1)
    receive_counted(receiver, &buffer, &datagrams, &bytes, &drops);
  const uint32_t held = datagrams;
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, 200u);
  EXPECT_EQ(drops, 0u);  // those queued before the first drop
  ASSERT_TRUE(send_one());
  ASSERT_TRUE(receive_counted(receiver, &buffer, &datagrams, &bytes, &drops).moved());
  EXPECT_EQ(drops, 200u - held);
  EXPECT_EQ(read_after - read_before, 200u - held);
  close_socket(sender);
  close_socket(receiver);
}

// Both receives, the batch and the one-datagram one (other systems'
// batches), tell where each arrival came from, an empty one too (it
// counts nothing).
TEST(DatagramBatch, ReceivesTellWhereEachArrivalCameFrom) {
  const SocketHandle receiver = open_datagram_socket();
  ASSERT_EQ(bind_socket(receiver, htonl(INADDR_LOOPBACK), 0), 0);
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  getsockname(static_cast<int>(receiver), reinterpret_cast<sockaddr*>(&sa), &len);
  const DatagramTarget to{htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)};
  struct Sender {
    SocketHandle socket;
    DatagramSource source;  // its address and the port the system gave it
    int size;               // of the datagram it sends
  };
  const auto sender_on = [](uint32_t address, int size) {
    Sender sender{open_datagram_socket(), {}, size};
    bind_socket(sender.socket, htonl(address), 0);
    sockaddr_in local;
    socklen_t length = sizeof local;
    getsockname(static_cast<int>(sender.socket), reinterpret_cast<sockaddr*>(&local), &length);
    sender.source = {local.sin_addr.s_addr, ntohs(local.sin_port)};
    return sender;
  };
  const Sender senders[] = {sender_on(INADDR_LOOPBACK, 100), sender_on(INADDR_LOOPBACK + 1, 100),
                            sender_on(INADDR_LOOPBACK, 0)};
  std::vector<char> data(100, 'x');
  std::vector<char> buffer(65536);
  for (bool batch : {true, false}) {
    SCOPED_TRACE(batch ? "batch" : "one datagram");
    for (const Sender& s : senders)
      ASSERT_TRUE(send_datagram(s.socket, data.data(), s.size, to).moved());
    usleep(10000);
    std::vector<DatagramSource> seen;
    for (int i = 0; i < 10 && wait_readable(receiver, 0) == 1; ++i) {
      DatagramSource sources[LARGEST_DATAGRAM_BATCH];
      uint32_t drops = 0;
      const Outcome received =
          batch ? receive_datagram_batch(receiver, buffer.data(), 65536, sources, &drops)
                : receive_datagram(receiver, buffer.data(), 65536, &sources[0]);
      ASSERT_TRUE(received.moved());
      const long arrivals = batch ? received.count : 1;
      seen.insert(seen.end(), sources, sources + arrivals);
    }
    ASSERT_EQ(seen.size(), 3u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(seen[i].address, senders[i].source.address) << i;
      EXPECT_EQ(seen[i].port, senders[i].source.port) << i;
    }
    // An empty datagram's sender is told too, with no payload.
    EXPECT_EQ(seen[2].address, senders[2].source.address);
    EXPECT_EQ(seen[2].port, senders[2].source.port);
    if (batch) {
      EXPECT_EQ(seen[2].payload, 0);
    }
  }
  for (const Sender& s : senders) close_socket(s.socket);
  close_socket(receiver);
}

// A port that refused our datagrams earlier (ICMP port unreachable) is
// reported on a later call of the socket's; that call's own datagrams are
// not the ones refused, so no send or receive fails of it: connected or
// not, with the send queue's refusals asked for, or after they were.
TEST(DatagramBatch, AnEarlierRefusalFailsNoLaterCall) {
  struct Case {
    bool connected, refusals_on_after, batch_receive;
  };
  const Case cases[] = {{true, true, true},   {true, false, true},  {false, true, true},
                        {false, false, true}, {true, true, false},  {true, false, false},
                        {false, true, false}, {false, false, false}};
  std::vector<char> data(100, 'x');
  std::vector<char> buffer(65536);
  for (const Case c : cases) {
    SCOPED_TRACE(std::string(c.connected ? "connected" : "unconnected") +
                 (c.refusals_on_after ? ", refusals asked for" : ", refusals asked for, then not") +
                 (c.batch_receive ? ", batch receive" : ", one-datagram receive"));
    // A port nobody listens on: bound, read, closed.
    const SocketHandle gone = open_datagram_socket();
    ASSERT_EQ(bind_socket(gone, htonl(INADDR_LOOPBACK), 0), 0);
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    getsockname(static_cast<int>(gone), reinterpret_cast<sockaddr*>(&sa), &len);
    close_socket(gone);
    const SocketHandle s = open_datagram_socket();
    ASSERT_EQ(bind_socket(s, htonl(INADDR_LOOPBACK), 0), 0);
    sockaddr_in local;
    socklen_t local_length = sizeof local;
    getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &local_length);
    DatagramTarget nobody{htonl(INADDR_LOOPBACK), ntohs(sa.sin_port)};
    if (c.connected) {
      ASSERT_EQ(connect_datagram_socket(s, nobody.address, nobody.port), 0);
      nobody.connected = true;
    }
    ASSERT_EQ(report_send_queue_refusals(s, true), 0);
    // Each send may hear of the one before; the last one's refusal is still
    // to be reported when the receive comes.
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(send_datagram(s, data.data(), 100, nobody).moved()) << i;
      // A batch may end early at a report, having sent what it says.
      const Outcome batch = send_datagram_batch(s, data.data(), 100, 4, nobody, false);
      EXPECT_TRUE(batch.moved() && batch.count >= 1) << i << " " << batch.error;
      usleep(2000);
    }
    EXPECT_TRUE(send_datagram(s, data.data(), 100, nobody).moved());
    usleep(2000);
    if (!c.refusals_on_after) {
      EXPECT_EQ(report_send_queue_refusals(s, false), 0);
    }
    // A connected socket takes its peer's datagrams only. (Disconnected, a
    // socket bound to port 0 is bound anew at its next call.)
    if (c.connected) {
      EXPECT_EQ(disconnect_datagram_socket(s), 0);
      ASSERT_EQ(bind_socket(s, htonl(INADDR_LOOPBACK), ntohs(local.sin_port)), 0);
    }
    const SocketHandle sender = open_datagram_socket();
    const Outcome sent =
        send_datagram(sender, data.data(), 100, {htonl(INADDR_LOOPBACK), ntohs(local.sin_port)});
    ASSERT_TRUE(sent.moved()) << sent.error;
    ASSERT_EQ(wait_readable(s, 2), 1);
    uint32_t datagrams = 0, drops = 0;
    int64_t bytes = 0;
    const Outcome received = c.batch_receive
                                 ? receive_counted(s, &buffer, &datagrams, &bytes, &drops)
                                 : receive_datagram(s, buffer.data(), 65536);
    EXPECT_TRUE(received.moved()) << received.error;
    EXPECT_EQ(received.moved() && c.batch_receive ? datagrams : 1u, 1u);
    close_socket(sender);
    close_socket(s);
  }
}

}  // namespace

}  // namespace throva

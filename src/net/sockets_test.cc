#include "net/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace throva {

namespace {

uint16_t bound_port(SocketHandle handle) {
  const int s = static_cast<int>(handle);
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// Shared by the tests for set-ups expected to succeed; where the failure itself is checked, local
// Outcomes are used.
Outcome why;  // what a failed set-up says

int buffer_size(SocketHandle handle, int option) {
  const int s = static_cast<int>(handle);
  int value = 0;
  socklen_t len = sizeof value;
  getsockopt(s, SOL_SOCKET, option, &value, &len);
  return value;
}

TEST(Sockets, ListenerAcceptsWithPeerAddressAndSizedBuffers) {
  SocketOwner listener(open_listener(0, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
  ASSERT_TRUE(listener.valid());
  SocketOwner client(
      connect_to_server(htonl(0x7F000001), bound_port(listener.get()), 0, 60000, &why));
  ASSERT_TRUE(client.valid());
  uint32_t peer = 0;
  SocketHandle connection = INVALID_SOCKET_HANDLE;
  EXPECT_TRUE(accept_next(listener.get(), 10000, 60000, &connection, &peer).moved());
  SocketOwner accepted(connection);
  ASSERT_TRUE(accepted.valid());
  EXPECT_EQ(peer, htonl(INADDR_LOOPBACK));
  // Linux doubles the size asked for, to leave room for its bookkeeping.
  for (SocketHandle s : {client.get(), accepted.get()}) {
    EXPECT_EQ(buffer_size(s, SO_RCVBUF), 2 * SOCKET_BUFFER_SIZE);
    EXPECT_EQ(buffer_size(s, SO_SNDBUF), 2 * SOCKET_BUFFER_SIZE);
  }
}

TEST(Sockets, SetUpFailuresNameTheirStepAndCode) {
  SocketOwner first(open_listener(0, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
  ASSERT_TRUE(first.valid());
  const uint16_t port = bound_port(first.get());
  Outcome busy, refused_why;
  SocketOwner second(
      open_listener(port, htonl(INADDR_LOOPBACK), Call::SocketStream, Call::BindStream, &busy));
  EXPECT_FALSE(second.valid());
  first.reset();  // nothing listens there any more
  SocketOwner refused(connect_to_server(htonl(INADDR_LOOPBACK), port, 0, 60000, &refused_why));
  EXPECT_FALSE(refused.valid());
  EXPECT_EQ(busy.ending, Ending::Failed);
  EXPECT_EQ(busy.call, Call::BindStream);
  EXPECT_EQ(busy.error, EADDRINUSE);
  EXPECT_EQ(refused_why.call, Call::Connect);
  EXPECT_EQ(refused_why.error, ECONNREFUSED);
}

// A wait for connections that nobody makes ends Short, so the server can
// say again that it listens.
TEST(Sockets, WaitWithoutAClientEndsShort) {
  SocketOwner listener(open_listener(0, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
  SocketHandle connection = INVALID_SOCKET_HANDLE;
  uint32_t peer = 0;
  EXPECT_EQ(accept_next(listener.get(), 0, 60000, &connection, &peer).ending, Ending::Short);
  EXPECT_EQ(connection, INVALID_SOCKET_HANDLE);
}

TEST(Sockets, ListenerPortUsesLowSixteenBits) {
  SocketOwner probe(open_listener(0, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
  const uint16_t port = bound_port(probe.get());
  probe.reset();
  SocketOwner wide(
      open_listener(65536 + port, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
  ASSERT_TRUE(wide.valid());
  EXPECT_EQ(bound_port(wide.get()), port);
}

}  // namespace

}  // namespace throva

#include "net/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

uint16_t bound_port(SocketHandle handle) {
  const int s = static_cast<int>(handle);
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

int buffer_size(SocketHandle handle, int option) {
  const int s = static_cast<int>(handle);
  int value = 0;
  socklen_t len = sizeof value;
  getsockopt(s, SOL_SOCKET, option, &value, &len);
  return value;
}

TEST(Sockets, ListenerAcceptsWithPeerAddressAndSizedBuffers) {
  SocketOwner listener(open_listener(0, htonl(INADDR_LOOPBACK), "socket()", "bind()"));
  ASSERT_TRUE(listener.valid());
  SocketOwner client(connect_to_server(htonl(0x7F000001), bound_port(listener.get())));
  ASSERT_TRUE(client.valid());
  uint32_t peer = 0;
  testing::internal::CaptureStdout();
  SocketOwner accepted(accept_next(listener.get(), "TCP server listening.", &peer));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "TCP server listening.\n");
  ASSERT_TRUE(accepted.valid());
  EXPECT_EQ(peer, htonl(INADDR_LOOPBACK));
  // Linux doubles the size asked for, to leave room for its bookkeeping.
  for (SocketHandle s : {client.get(), accepted.get()}) {
    EXPECT_EQ(buffer_size(s, SO_RCVBUF), 2 * SOCKET_BUFFER_SIZE);
    EXPECT_EQ(buffer_size(s, SO_SNDBUF), 2 * SOCKET_BUFFER_SIZE);
  }
}

TEST(Sockets, SetUpFailuresAreReportedWithTheirLabels) {
  SocketOwner first(open_listener(0, htonl(INADDR_LOOPBACK), "socket()", "bind()"));
  ASSERT_TRUE(first.valid());
  const uint16_t port = bound_port(first.get());
  testing::internal::CaptureStdout();
  SocketOwner second(open_listener(port, htonl(INADDR_LOOPBACK), "socket(STREAM)", "bind(STREAM)"));
  EXPECT_FALSE(second.valid());
  first.reset();  // nothing listens there any more
  SocketOwner refused(connect_to_server(htonl(INADDR_LOOPBACK), port));
  EXPECT_FALSE(refused.valid());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "bind(STREAM): error code 98\nconnect(): error code 111\n");
}

TEST(Sockets, ListenerPortUsesLowSixteenBits) {
  SocketOwner probe(open_listener(0, htonl(INADDR_LOOPBACK), "socket()", "bind()"));
  const uint16_t port = bound_port(probe.get());
  probe.reset();
  SocketOwner wide(open_listener(65536 + port, htonl(INADDR_LOOPBACK), "socket()", "bind()"));
  ASSERT_TRUE(wide.valid());
  EXPECT_EQ(bound_port(wide.get()), port);
}

}  // namespace

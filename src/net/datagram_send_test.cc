#include "net/datagram_send.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "net/test_buffer.h"

namespace {

// A datagram socket bound to a loopback port of its own, closed at the end.
struct BoundDatagramSocket {
  SocketHandle s = open_datagram_socket();
  uint16_t port = 0;
  BoundDatagramSocket() {
    bind_socket(s, htonl(INADDR_LOOPBACK), 0);
    sockaddr_in sa;
    socklen_t len = sizeof sa;
    getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~BoundDatagramSocket() { close_socket(s); }
};

TEST(DatagramSend, DatagramsTheSystemTakesAreNotFailures) {
  BoundDatagramSocket receiver;
  TestBuffer buffer = make_test_buffer();
  SendFailures failures;
  testing::internal::CaptureStdout();
  for (int size : {1, 1024, LARGEST_DATAGRAM_SIZE}) {
    EXPECT_TRUE(send_test_datagram(receiver.s, buffer.get(), size, htonl(INADDR_LOOPBACK),
                                   receiver.port, &failures)) << size;
  }
  report_send_failures(failures);
  EXPECT_EQ(failures.attempts, 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Failures print one line per distinct code and one count at the end of
// the phase, however many attempts fail.
TEST(DatagramSend, FailuresReportEachCodeOnceAndTheirNumber) {
  BoundDatagramSocket sender;
  TestBuffer buffer = make_test_buffer();
  SendFailures failures;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 1000; ++i) {
    EXPECT_FALSE(send_test_datagram(sender.s, buffer.get(), LARGEST_DATAGRAM_SIZE + 1,
                                    htonl(INADDR_LOOPBACK), sender.port, &failures));
  }
  // A closed socket fails with another code: one more line.
  EXPECT_FALSE(send_test_datagram(INVALID_SOCKET_HANDLE, buffer.get(), 1, htonl(INADDR_LOOPBACK),
                                  sender.port, &failures));
  report_send_failures(failures);
  EXPECT_EQ(failures.attempts, 1001u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "sendto(): error code 90\nsendto(): error code 9\nsendto() failed 1001 times.\n");
}

}  // namespace

// The POSIX seam's answers where the system's own would mislead: a connect
// that ran out of time, standard output that has no room, and the MTU a
// datagram socket sends at.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace throva {

namespace {

// A connect whose send time-out runs out before the handshake ends (here:
// a listener whose backlog is full drops the SYN) fails with "timed out",
// not with EINPROGRESS.
TEST(PlatformPosix, ConnectThatRunsOutOfTimeSaysItTimedOut) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t length = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
  // Fill the backlog with connections nobody accepts.
  std::vector<int> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(queued.back(), reinterpret_cast<sockaddr*>(&at), sizeof at);
  }
  usleep(100000);

  const SocketHandle s = open_stream_socket();
  timeval limit{0, 300000};
  setsockopt(static_cast<int>(s), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  const int result = connect_socket(s, at.sin_addr.s_addr, ntohs(at.sin_port));
  const int code = last_socket_error();
  close_socket(s);
  for (const int q : queued) close(q);
  close(listener);
  if (result == 0) GTEST_SKIP() << "the system took a connection past a full backlog";
  EXPECT_EQ(code, ETIMEDOUT);
}

// Into a pipe nobody reads, a write that would wait writes nothing and
// says so; once the reader has read, it goes out whole.
TEST(PlatformPosix, WriteIfRoomWaitsForNoReader) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int saved = dup(STDOUT_FILENO);
  dup2(ends[1], STDOUT_FILENO);
  const std::string line(100, 'x');
  int written = 0;
  while (written < 100000 && write_stdout_if_room(line.data(), line.size()) == line.size())
    ++written;
  const bool refused = write_stdout_if_room(line.data(), line.size()) == 0;
  // Drain what went in, then there is room again.
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  char sink[4096];
  long drained = 0;
  for (ssize_t n; (n = read(ends[0], sink, sizeof sink)) > 0;) drained += n;
  const bool after = write_stdout_if_room(line.data(), line.size()) == line.size();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(ends[0]);
  close(ends[1]);
  EXPECT_TRUE(refused);
  EXPECT_LT(written, 100000);
  EXPECT_EQ(drained, 100L * written);  // nothing torn
  EXPECT_TRUE(after);
}

// A datagram socket told to use its interface's MTU sends at loopback's
// (read from outside); before that, at its path's. Where the system has no
// such choice, nothing is known of either.
TEST(PlatformPosix, ADatagramSocketSendsAtItsInterfacesMtu) {
  const SocketHandle s = open_datagram_socket();
  ASSERT_NE(s, INVALID_SOCKET_HANDLE);
  ASSERT_EQ(connect_datagram_socket(s, htonl(INADDR_LOOPBACK), 9), 0);
  const int path = read_path_mtu(s);
  EXPECT_EQ(read_sending_mtu(s), path);
  const int asked = use_interface_mtu(s);
  const int sending = read_sending_mtu(s);
  close_socket(s);
  if (asked != 0) GTEST_SKIP() << "this system cannot send at its interface's MTU";
  int loopback = 0;
  std::ifstream("/sys/class/net/lo/mtu") >> loopback;
  ASSERT_GT(loopback, 0);
  EXPECT_EQ(sending, loopback);
}

}  // namespace

}  // namespace throva

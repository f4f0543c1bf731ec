// The TCP server's connection under its queue's watch while a client
// waits, with the limits shortened: a phase that keeps moving ends when
// the connection has run its time, one that stands still sooner, and each
// says why in its one line, whichever call the shutdown broke.
#include "tcp/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/block_buffer.h"
#include "net/control_message.h"
#include "net/loopback_pair_test.h"
#include "report/string_sink_test.h"

namespace throva {

namespace {

using Clock = std::chrono::steady_clock;

TEST(TcpServerWatch, AHeldConnectionMakesWayAndSaysWhy) {
  ignore_broken_pipe();  // as the program does: a send on a shut connection fails
  BenchmarkSettings settings;
  settings.timing.phase_ms = 10000;  // the watch comes first
  settings.timing.overrun_ms = 30000;
  settings.timing.silence_ms = 30000;
  settings.timing.queued_quiet_ms = 200;
  settings.timing.connection_ms = 600;  // well after the quiet one, also on a busy host
  settings.timing.wake_ms = 20;
  enum class Peer { TrickleBlocks, ReadSlowly, ReadNothing };
  const struct {
    const char* what;
    uint32_t command;
    Peer peer;
    const char* line;
    double least, most;
  } cases[] = {
      {"sends a block now and then, never the marked one", CMD_CLIENT_SENDS, Peer::TrickleBlocks,
       "\nConnection ran 0.6 seconds while another client waits, connection ended.", 0.55, 2.5},
      {"takes the blocks slowly", CMD_CLIENT_RECEIVES, Peer::ReadSlowly,
       "\nConnection ran 0.6 seconds while another client waits, connection ended.", 0.55, 2.5},
      {"takes nothing", CMD_CLIENT_RECEIVES, Peer::ReadNothing,
       "\nPhase quiet for 0.2 seconds while another client waits, connection ended.", 0.15, 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome why;
    SocketOwner listener(open_listener(0, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
    sockaddr_in sa;
    socklen_t length = sizeof sa;
    getsockname(static_cast<int>(listener.get()), reinterpret_cast<sockaddr*>(&sa), &length);
    ClientQueue queue(listener.get(), settings.timing);
    SocketOwner waiting(
        connect_to_server(htonl(INADDR_LOOPBACK), ntohs(sa.sin_port), 0, 10000, &why));
    for (int i = 0; i < 100 && !queue.waiting(); ++i) usleep(10000);
    ASSERT_TRUE(queue.waiting());

    LoopbackPair pair;
    char bytes[CONTROL_MESSAGE_SIZE];
    encode_message(ControlMessage{c.command, 1000}, bytes);
    ASSERT_EQ(send(pair.left, bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
    std::atomic<bool> stop{false};
    std::thread peer([&] {
      static char block[65536] = {};  // MORE_BLOCKS in its first byte
      for (int i = 0; i < 100 && !stop; ++i) {
        if (c.peer == Peer::TrickleBlocks && send(pair.left, block, 1000, MSG_NOSIGNAL) != 1000)
          return;
        if (c.peer == Peer::ReadSlowly && recv(pair.left, block, sizeof block, 0) <= 0) return;
        usleep(40000);  // well within the quiet bound
      }
    });
    BlockBuffer buffer = make_block_buffer();
    CarryOver carry(CARRY_OVER_SIZE);
    StringSink sink;
    LinePrinter printer(sink);
    ServerReport out(settings, Protocol::Tcp, printer);
    const Clock::time_point start = Clock::now();
    queue.serving(pair.right);
    serve_tcp_connection(pair.right, buffer.get(), &carry, settings, out, &queue);
    queue.served();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    peer.join();
    EXPECT_NE(sink.text.find(c.line), std::string::npos) << sink.text;
    EXPECT_EQ(sink.text.find("error code"), std::string::npos) << sink.text;
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.most);
  }
}

}  // namespace

}  // namespace throva

// The servers' command loop against slow, idle and queued-behind peers,
// with the bounds shortened: a whole message, and the time between phases,
// have one bound however the bytes trickle in; a client waiting in the
// backlog ends an idle connection early, but not one in a phase.
#include "role/serve_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/control_message.h"
#include "net/loopback_pair_test.h"
#include "report/string_sink_test.h"

namespace throva {

namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  const char* what;
  bool trickle;        // the peer sends a message a byte every 0.06 s, else nothing
  bool client_waits;   // another client waits in the listener's backlog
  bool in_phase;       // the command awaited is part of an open phase
  const char* line;    // what the server says as it ends the connection
  double least, most;  // seconds until it does
};

TEST(ObeyCommands, SlowAndIdlePeersEndInTheirBound) {
  BenchmarkSettings settings;
  settings.timing.silence_ms = 300;  // well after the idle bound, also on a busy host
  settings.timing.queued_idle_ms = 100;
  settings.timing.phase_ms = 0;
  settings.timing.overrun_ms = 450;
  settings.timing.wake_ms = 20;
  const Case cases[] = {
      {"a message trickled in", true, false, false, "\nPeer silent for 0.3 seconds", 0.26, 1.5},
      {"idle, nobody waits", false, false, false, "\nPeer silent for 0.3 seconds", 0.26, 1.5},
      {"idle while a client waits", false, true, false,
       "\nIdle for 0.1 seconds while another client waits, connection ended.", 0.07, 1.2},
      {"trickling while a client waits", true, true, false,
       "\nIdle for 0.1 seconds while another client waits", 0.07, 1.2},
      // A phase's own wait (the UDP count request) has until the phase's
      // cut-off, counted from its mark (here the loop's start).
      {"in a phase while a client waits", false, true, true, "\nPeer silent for 0.3 seconds", 0.4,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPair pair;
    // A listener of the server's, with or without a client in its backlog.
    Outcome why;
    SocketOwner listener(open_listener(0, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
    ASSERT_TRUE(listener.valid());
    sockaddr_in sa;
    socklen_t length = sizeof sa;
    getsockname(static_cast<int>(listener.get()), reinterpret_cast<sockaddr*>(&sa), &length);
    ClientQueue queue(listener.get(), settings.timing);
    SocketOwner waiting;
    if (c.client_waits) {
      waiting.reset(connect_to_server(htonl(INADDR_LOOPBACK), ntohs(sa.sin_port), 0, 10000, &why));
      for (int i = 0; i < 100 && !queue.waiting(); ++i) usleep(10000);
    }

    std::atomic<bool> stop{false};
    std::thread peer([&] {
      if (!c.trickle) return;
      char bytes[CONTROL_MESSAGE_SIZE];
      encode_message(ControlMessage{CMD_CLIENT_SENDS, 1024}, bytes);
      for (int i = 0; i < CONTROL_MESSAGE_SIZE && !stop; ++i) {
        if (send(pair.left, bytes + i, 1, MSG_NOSIGNAL) != 1) return;
        for (int t = 0; t < 3 && !stop; ++t) usleep(20000);
      }
    });
    const PhaseState open_phase = c.in_phase ? PhaseState::Open : PhaseState::Closed;
    int handled = 0;
    const Command commands[] = {
        {CMD_CLIENT_SENDS, 65536, ServerPhase::Receiving, &open_phase,
         [&](uint32_t) { return ++handled, true; }},
    };
    StringSink sink;
    LinePrinter printer(sink);
    ServerReport out(settings, Protocol::Tcp, printer);
    const Clock::time_point start = Clock::now();
    obey_commands(pair.right, out, commands, 1, settings.timing, &queue);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const std::string printed = sink.text;
    stop = true;
    peer.join();
    EXPECT_EQ(handled, 0);
    EXPECT_NE(printed.find(c.line), std::string::npos) << printed;
    EXPECT_GE(took, c.least);
    EXPECT_LE(took, c.most);
    // The connection is shut down: the peer sees its end at once.
    char byte;
    EXPECT_EQ(recv(pair.left, &byte, 1, 0), 0);
  }
}

// A message that arrives whole in time is obeyed, also while a client waits
// (a real client between its phases sends its next command at once).
TEST(ObeyCommands, APromptCommandIsObeyedWhileAClientWaits) {
  BenchmarkSettings settings;
  settings.timing.queued_idle_ms = 1000;
  settings.timing.wake_ms = 20;
  LoopbackPair pair;
  Outcome why;
  SocketOwner listener(open_listener(0, htonl(INADDR_LOOPBACK), Call::Socket, Call::Bind, &why));
  sockaddr_in sa;
  socklen_t length = sizeof sa;
  getsockname(static_cast<int>(listener.get()), reinterpret_cast<sockaddr*>(&sa), &length);
  ClientQueue queue(listener.get(), settings.timing);
  SocketOwner waiting(
      connect_to_server(htonl(INADDR_LOOPBACK), ntohs(sa.sin_port), 0, 10000, &why));
  for (int i = 0; i < 100 && !queue.waiting(); ++i) usleep(10000);
  char bytes[2 * CONTROL_MESSAGE_SIZE];
  encode_message(ControlMessage{CMD_CLIENT_SENDS, 1024}, bytes);
  encode_message(ControlMessage{CMD_END, 0}, bytes + CONTROL_MESSAGE_SIZE);
  ASSERT_EQ(send(pair.left, bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
  int handled = 0;
  const Command commands[] = {
      {CMD_CLIENT_SENDS, 65536, ServerPhase::Receiving, nullptr,
       [&](uint32_t) { return ++handled, true; }},
  };
  StringSink sink;
  LinePrinter printer(sink);
  ServerReport out(settings, Protocol::Tcp, printer);
  obey_commands(pair.right, out, commands, 1, settings.timing, &queue);
  EXPECT_EQ(sink.text, "");
  EXPECT_EQ(handled, 1);
}

// What a peer's commands make a server's loop say, each case on a
// connection of its own: the commands arrive at once, then the peer's end
// of the connection closes. The one command obeys with a phase's line and
// figure; a handler saying the connection is over ends it.
TEST(ObeyCommands, TheLinesThatBoundAConnection) {
  const std::string phase = "\nReceiving from client, packet size  1k ...  1024 Byte/s";
  std::string phases_then_hushed;
  for (int i = 0; i < 34; ++i) phases_then_hushed += phase;  // 34 lines of phases
  phases_then_hushed += "\n  Later phases of this connection are not shown.";
  const struct {
    const char* what;
    std::vector<ControlMessage> sent;
    std::string text;
    int handled;
  } cases[] = {
      {"a size of 0", {{CMD_CLIENT_SENDS, 0}}, "\nInvalid packet size 0, connection ended.", 0},
      {"a size past the largest",
       {{CMD_CLIENT_SENDS, 1024}, {CMD_CLIENT_SENDS, 65537}},
       phase + "\nInvalid packet size 65537, connection ended.",
       1},
      {"an unknown command ends it quietly", {{CMD_CLIENT_SENDS, 1024}, {77, 1}}, phase, 1},
      {"the end", {{CMD_END, 0}, {CMD_CLIENT_SENDS, 1024}}, "", 0},
      {"64 phases are obeyed, the hush line once",
       std::vector<ControlMessage>(64, ControlMessage{CMD_CLIENT_SENDS, 1024}), phases_then_hushed,
       64},
      {"the 65th phase ends it",
       std::vector<ControlMessage>(65, ControlMessage{CMD_CLIENT_SENDS, 1024}),
       phases_then_hushed + "\nMore than 64 phases asked for, connection ended.", 64},
      {"phases that print nothing take no lines",
       std::vector<ControlMessage>(65, ControlMessage{CMD_DATAGRAM_COUNT, 0}),
       "\nMore than 64 phases asked for, connection ended.", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BenchmarkSettings settings;
    settings.timing.silence_ms = 5000;
    LoopbackPair pair;
    std::vector<char> bytes(c.sent.size() * CONTROL_MESSAGE_SIZE);
    for (size_t i = 0; i < c.sent.size(); ++i)
      encode_message(c.sent[i], bytes.data() + i * CONTROL_MESSAGE_SIZE);
    ASSERT_EQ(send(pair.left, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    shutdown(pair.left, SHUT_WR);
    StringSink sink;
    LinePrinter printer(sink);
    ServerReport out(settings, Protocol::Tcp, printer);
    int handled = 0;
    const Command commands[] = {
        {CMD_CLIENT_SENDS, 65536, ServerPhase::Receiving, nullptr,
         [&](uint32_t size) {
           ++handled;
           out.phase_line(Direction::Receive, static_cast<int32_t>(size));
           out.result(DirectionResult(Direction::Receive, 1024, 1024));
           return true;
         }},
        {CMD_DATAGRAM_COUNT, 0, ServerPhase::Silent, nullptr,
         [&](uint32_t) { return ++handled, true; }},
    };
    obey_commands(pair.right, out, commands, 2, settings.timing, nullptr);
    EXPECT_EQ(sink.text, c.text);
    EXPECT_EQ(handled, c.handled);
  }
}

}  // namespace

}  // namespace throva

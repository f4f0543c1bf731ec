// The client queue: its places, its fairness by address, and its watch
// on the connection served while a client waits, with shortened limits.
#include "net/client_queue.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/loopback_pair_test.h"
#include "net/sockets.h"

namespace throva {

namespace {

using Clock = std::chrono::steady_clock;

uint32_t loopback(int last) { return htonl(0x7F000000u | static_cast<uint32_t>(last)); }

// A listener on 127.0.0.1 at a port the system picks.
struct Listener {
  SocketOwner socket;
  uint16_t port = 0;
  Listener() {
    Outcome why;
    socket.reset(open_listener(0, loopback(1), Call::Socket, Call::Bind, &why));
    sockaddr_in sa;
    socklen_t length = sizeof sa;
    getsockname(static_cast<int>(socket.get()), reinterpret_cast<sockaddr*>(&sa), &length);
    port = ntohs(sa.sin_port);
  }
};

// A connection to it from 127.0.0.`from`.
SocketHandle connect_from(const Listener& listener, int from) {
  Outcome why;
  return connect_to_server(loopback(1), listener.port, loopback(from), 10000, &why);
}

// Whether the peer of `s` has closed it within a second.
bool closed_soon(SocketHandle s) {
  timeval limit{1, 0};
  setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char byte;
  return recv(static_cast<int>(s), &byte, 1, 0) == 0;
}

// Six clients from one address and then one from another: the first
// address keeps PLACES_PER_ADDRESS places (the rest are closed at once),
// and the other's client is served second, after one of the first's.
TEST(ClientQueue, OneAddressHoldsAFewPlacesAndTheNextIsServedInItsTurn) {
  Timing timing;
  timing.wake_ms = 50;
  Listener listener;
  ClientQueue queue(listener.socket.get(), timing);
  ASSERT_TRUE(queue.threaded());
  std::vector<std::unique_ptr<SocketOwner>> flood;
  for (int i = 0; i < 6; ++i) flood.emplace_back(new SocketOwner(connect_from(listener, 2)));
  for (int i = 0; i < 100 && queue.waiting_from(loopback(2)) < PLACES_PER_ADDRESS; ++i)
    usleep(10000);
  SocketOwner other(connect_from(listener, 3));
  for (int i = 0; i < 100 && queue.waiting_from(loopback(3)) < 1; ++i) usleep(10000);
  EXPECT_EQ(queue.waiting_from(loopback(2)), PLACES_PER_ADDRESS);
  EXPECT_EQ(queue.waiting_from(loopback(3)), 1);
  // The clients past the places were turned away.
  EXPECT_TRUE(closed_soon(flood[4]->get()));
  EXPECT_TRUE(closed_soon(flood[5]->get()));

  std::vector<uint32_t> order;
  for (int i = 0; i < 3; ++i) {
    SocketHandle c = INVALID_SOCKET_HANDLE;
    uint32_t from = 0;
    ASSERT_TRUE(queue.take(1000, &c, &from).moved());
    close_socket(c);
    order.push_back(from);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{loopback(2), loopback(3), loopback(2)}));
  // Nobody else: the wait ends in its time.
  SocketHandle c = INVALID_SOCKET_HANDLE;
  uint32_t from = 0;
  queue.take(0, &c, &from);  // the last of the first address
  close_socket(c);
  queue.take(0, &c, &from);
  close_socket(c);
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(queue.take(200, &c, &from).ending, Ending::Short);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
}

// The watch on the served connection, with a client waiting or not: a
// phase whose progress stands still, one that moves but has run the
// connection's time, a phase that ends by itself, and between phases.
TEST(ClientQueue, TheWatchEndsAConnectionOnlyWhileAClientWaits) {
  Timing timing;
  timing.queued_quiet_ms = 100;
  timing.connection_ms = 300;
  timing.wake_ms = 20;
  enum class Kind { Still, Moving, Sealed, Between };
  const struct {
    const char* what;
    Kind kind;
    bool client_waits;
    Ending ending;  // Moved: not ended within WATCHED seconds
    double least, most;
  } cases[] = {
      {"a still phase, a client waits", Kind::Still, true, Ending::QuietPhase, 0.08, 0.6},
      {"a still phase, nobody waits", Kind::Still, false, Ending::Moved, 0, 0},
      {"a moving phase runs the connection's time", Kind::Moving, true, Ending::RanLong, 0.28,
       0.95},
      {"a phase that ends by itself", Kind::Sealed, true, Ending::Moved, 0, 0},
      {"between phases", Kind::Between, true, Ending::RanLong, 0.28, 0.95},
  };
  // A connection the watch leaves is watched half as long again as the
  // longest bound; one it ends, until the latest it may.
  constexpr double WATCHED = 0.45;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Listener listener;
    ClientQueue queue(listener.socket.get(), timing);
    LoopbackPair pair;
    SocketOwner waiting;
    if (c.client_waits) {
      waiting.reset(connect_from(listener, 2));
      for (int i = 0; i < 100 && !queue.waiting(); ++i) usleep(10000);
      ASSERT_TRUE(queue.waiting());
    }
    std::atomic<int64_t> progress{0};
    queue.serving(pair.right);
    if (c.kind == Kind::Still || c.kind == Kind::Moving)
      queue.phase_begins([&progress] { return progress.load(); }, 0);
    if (c.kind == Kind::Sealed) queue.sealed_phase_begins();
    const Clock::time_point start = Clock::now();
    timeval wake{0, 20000};
    setsockopt(pair.right, SOL_SOCKET, SO_RCVTIMEO, &wake, sizeof wake);
    bool shut = false;
    double took = 0;
    const double watched = c.ending == Ending::Moved ? WATCHED : c.most;
    while (!shut && took < watched) {
      char byte;
      shut = recv(pair.right, &byte, 1, 0) == 0;
      took = std::chrono::duration<double>(Clock::now() - start).count();
      if (c.kind == Kind::Moving) ++progress;
    }
    queue.phase_ends();
    const Outcome seen = queue.why_ended(outcome::ended(Ending::PeerClosed));
    queue.served();
    if (c.ending == Ending::Moved) {
      EXPECT_FALSE(shut);
      EXPECT_EQ(seen.ending, Ending::PeerClosed);
    } else {
      EXPECT_TRUE(shut);
      EXPECT_EQ(seen.ending, c.ending);
      EXPECT_GE(took, c.least);
      EXPECT_LE(took, c.most);
    }
  }
}

}  // namespace

}  // namespace throva

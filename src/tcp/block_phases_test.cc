#include "tcp/block_phases.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "net/loopback_pair_test.h"
#include "net/test_buffer.h"
#include "net/transfer.h"
#include "platform/counter.h"
#include "platform/platform.h"

namespace {

// A connected pair of stream sockets, and a sender thread on one end.
struct BlockPair : testing::Test {
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ignore_broken_pipe();
  }
  void TearDown() override {
    stop_sending = true;
    if (sender.joinable()) sender.join();
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  // Sends `blocks` unmarked blocks of `size` (or until the test ends), then
  // the marked one unless `mark` is false.
  void send_blocks(int size, int blocks, bool mark) {
    sender = std::thread([=] {
      std::string block(static_cast<size_t>(size), '\0');
      for (int i = 0; i < blocks && !stop_sending; ++i) {
        if (send(fds[1], block.data(), block.size(), MSG_NOSIGNAL) <= 0) return;
        usleep(1000);
      }
      block[0] = 1;
      if (mark) send(fds[1], block.data(), block.size(), MSG_NOSIGNAL);
    });
  }
  // Runs one phase of `size`-byte blocks, sending or receiving, on a socket
  // pair of its own whose blocked calls give up after `silence_seconds`
  // (0: the default), while a peer thread plays `peer_turn(peer end, turn)`
  // every `pause_us` for up to 500 turns.
  struct CutOff {
    BlockPhase phase;
    int32_t elapsed = 0;  // interval units at the phase's end
  };
  template <typename PeerTurn>
  CutOff run_until_cut_off(bool sending, int size, int silence_seconds, useconds_t pause_us,
                           PeerTurn peer_turn) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
      ADD_FAILURE() << "socketpair() failed";
      return {};
    }
    if (silence_seconds > 0) set_silence_limit(pair[0], silence_seconds);
    std::atomic<bool> done{false};
    std::thread peer([&] {
      for (int turn = 0; turn < 500 && !done; ++turn) {
        peer_turn(pair[1], turn);
        usleep(pause_us);
      }
    });
    IntervalClock clock;
    mark_start(&clock);
    const BlockPhase phase =
        sending ? timed_send(pair[0], buffer.get(), size, clock, timing, MarkedBlock::InInterval)
                : receive_marked_blocks(pair[0], &carry, buffer.get(), size, clock, timing);
    const int32_t elapsed = elapsed_units(clock, 1024);
    done = true;
    peer.join();
    close(pair[0]);
    close(pair[1]);
    return {phase, elapsed};
  }
  int fds[2] = {-1, -1};
  std::thread sender;
  std::atomic<bool> stop_sending{false};
  Timing timing;  // the real limits, unless a test shortens them
  TestBuffer buffer = make_test_buffer();
  CarryOver carry{CARRY_OVER_SIZE};
};

TEST_F(BlockPair, ReceivePhaseEndsAtTheMarkedBlock) {
  send_blocks(1000, 3, true);
  IntervalClock clock;
  const BlockPhase phase =
      receive_marked_blocks(fds[0], &carry, buffer.get(), 1000, clock, timing);
  EXPECT_TRUE(phase.completed());
  EXPECT_EQ(phase.total, 4000);  // the marked block counts
}

// A peer that closes inside a block: only whole blocks count, and the
// phase is cut short by the closed peer, with nothing to report.
TEST_F(BlockPair, ReceivePhaseCutShortByAClosingPeerCountsWholeBlocks) {
  const std::string some(2500, '\0');
  ASSERT_EQ(send(fds[1], some.data(), some.size(), 0), 2500);
  close(fds[1]);
  fds[1] = -1;
  IntervalClock clock;
  const BlockPhase phase =
      receive_marked_blocks(fds[0], &carry, buffer.get(), 1000, clock, timing);
  EXPECT_EQ(phase.end.ending, Ending::PeerClosed);
  EXPECT_FALSE(phase.completed());
  EXPECT_EQ(phase.total, 2000);
}

// Blocks that never end in a marked one: the phase is cut off once it runs
// its overrun limit past its timed length (both shortened here).
TEST_F(BlockPair, ReceivePhaseThatNeverEndsIsCutOff) {
  timing.phase_seconds = 0;
  timing.overrun_seconds = 1;
  send_blocks(1000, 100000, false);
  IntervalClock clock;
  mark_start(&clock);
  const BlockPhase phase =
      receive_marked_blocks(fds[0], &carry, buffer.get(), 1000, clock, timing);
  const int32_t elapsed = phase.elapsed;
  EXPECT_EQ(phase.end.ending, Ending::PastDeadline);
  EXPECT_FALSE(phase.completed());
  EXPECT_GT(phase.total, 0);
  EXPECT_GE(elapsed, 1024);
  EXPECT_LT(elapsed, 10 * 1024);  // generous: only shows the cut-off came
}

// A peer that passes a byte now and then never goes silent, yet cannot
// stretch one block for ever: each direction is cut off once the phase runs
// its overrun limit past its timed length (both shortened here; a sending
// phase has a second to fill the socket's buffer first).
TEST_F(BlockPair, TricklingPeersAreCutOffInsideABlock) {
  timing.overrun_seconds = 1;
  for (bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "sending" : "receiving");
    timing.phase_seconds = sending ? 1 : 0;
    std::string sink(100000, '\0');
    // A blocked call gives up after a second, with what it moved so far.
    const CutOff cut = run_until_cut_off(sending, sending ? 65536 : 1000, 1, 20000,
                                         [&](int peer, int turn) {
      if (sending) {
        recv(peer, &sink[0], turn == 0 ? sink.size() : 10, MSG_DONTWAIT);
      } else {
        const char byte = 0;
        send(peer, &byte, 1, MSG_NOSIGNAL);
      }
    });
    EXPECT_EQ(cut.phase.end.ending, Ending::PastDeadline);
    EXPECT_FALSE(cut.phase.completed());
    EXPECT_LT(cut.elapsed, 10 * 1024);  // generous: the cut-off came
  }
}

// The cut-off holds whatever the peer's pace: whole blocks passed now and
// then (each block arrives or goes out whole, so no partial transfer ever
// looks at the clock), or nothing at all for longer than the cut-off but
// shorter than the silence limit. Each direction is cut off once the phase
// runs its overrun limit past its timed length (both shortened here; a
// sending phase has a second to fill the socket's buffer first, and a
// block at a time never makes room enough for the next).
TEST_F(BlockPair, SlowPeersAreCutOffWhateverTheirPace) {
  timing.overrun_seconds = 1;
  struct Case {
    const char* name;
    bool sending;      // this side sends (the peer reads) or receives
    bool whole_blocks; // the peer passes a whole block every 300 ms, or nothing
  } cases[] = {
      {"receiving a block every 300 ms", false, true},
      {"receiving nothing", false, false},
      {"sending, the peer taking a block every 300 ms", true, true},
      {"sending, the peer taking nothing", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    timing.phase_seconds = c.sending ? 1 : 0;
    std::string block(1000, '\0');
    const CutOff cut = run_until_cut_off(c.sending, 1000, 0, 300000, [&](int peer, int) {
      if (c.whole_blocks && !c.sending) send(peer, block.data(), block.size(), MSG_NOSIGNAL);
      if (c.whole_blocks && c.sending) recv(peer, &block[0], block.size(), MSG_DONTWAIT);
    });
    EXPECT_EQ(cut.phase.end.ending, Ending::PastDeadline);
    EXPECT_FALSE(cut.phase.completed());
    EXPECT_GE(cut.elapsed, 1024);
    EXPECT_LT(cut.elapsed, 10 * 1024);  // generous: the cut-off came
  }
}

// A phase's loops wake each second only while they run: afterwards the
// connection is back on its silence limit.
TEST_F(BlockPair, ThePhaseLeavesTheSilenceLimitAsItFoundIt) {
  ASSERT_EQ(set_silence_limit(fds[0], 60), 0);
  send_blocks(1000, 3, true);
  IntervalClock clock;
  EXPECT_TRUE(
      receive_marked_blocks(fds[0], &carry, buffer.get(), 1000, clock, timing).completed());
  timeval limit{};
  socklen_t length = sizeof limit;
  ASSERT_EQ(getsockopt(fds[0], SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
  EXPECT_EQ(limit.tv_sec, 60);
}

// A whole send phase where the system tells what the peer acknowledged:
// it ends once the peer has every block, and counts them all, the marked
// one too, as the receiver does.
TEST_F(BlockPair, SendPhaseCountsEveryBlockThePeerAcknowledged) {
  LoopbackPair tcp;
  ASSERT_GE(tcp.left, 0);
  timing.phase_seconds = 1;
  std::atomic<int64_t> received{0};
  std::thread peer([&] {
    TestBuffer theirs = make_test_buffer();
    CarryOver their_carry(CARRY_OVER_SIZE);
    IntervalClock clock;
    received =
        receive_marked_blocks(tcp.right, &their_carry, theirs.get(), 1000, clock, timing).total;
  });
  IntervalClock clock;
  mark_start(&clock);
  const BlockPhase phase =
      timed_send(tcp.left, buffer.get(), 1000, clock, timing, MarkedBlock::AfterInterval);
  peer.join();
  EXPECT_TRUE(phase.completed());
  EXPECT_EQ(phase.total, received.load());
  int64_t outstanding = -1;
  ASSERT_EQ(read_unacknowledged_bytes(tcp.left, &outstanding), 0);
  EXPECT_EQ(outstanding, 0);
  // About the timed second: the kernel counts an acknowledgement's age in
  // its ticks (up to 10 ms).
  EXPECT_GT(phase.elapsed, 1000);
  EXPECT_LT(phase.elapsed, 2048);
}

// A broken connection does not heal: the first failed send ends the phase,
// named with its code, before the phase's end, and no marked block follows.
TEST_F(BlockPair, SendPhaseEndsAtTheFirstFailedSend) {
  close(fds[1]);
  fds[1] = -1;
  IntervalClock clock;
  const BlockPhase phase =
      timed_send(fds[0], buffer.get(), 1000, clock, timing, MarkedBlock::AfterInterval);
  EXPECT_EQ(phase.end.ending, Ending::Failed);
  EXPECT_STREQ(phase.end.call, "send()");
  EXPECT_EQ(phase.end.error, EPIPE);
  EXPECT_FALSE(phase.completed());
  EXPECT_EQ(phase.total, 0);
}

// A send phase whose host was held up (stopped) past its cut-off finds
// its end and its cut-off both past at its next look: it is cut off, not
// counted as whole, though its peer reads all. Here the clock's mark lies
// 2 s back, past a phase of 0 and a cut-off of 1 s.
TEST_F(BlockPair, SendPhaseHeldUpPastItsCutOffIsCutOff) {
  timing.phase_seconds = 0;
  timing.overrun_seconds = 1;
  sender = std::thread([this] {  // the peer, reading whatever comes
    std::string sink(65536, '\0');
    for (int i = 0; i < 5000 && !stop_sending; ++i)
      if (recv(fds[1], &sink[0], sink.size(), MSG_DONTWAIT) <= 0) usleep(1000);
  });
  int64_t frequency = 0;
  ASSERT_TRUE(read_counter_frequency(&frequency));
  IntervalClock clock;
  mark_start(&clock);
  clock.start -= 2 * frequency;
  const BlockPhase phase =
      timed_send(fds[0], buffer.get(), 1000, clock, timing, MarkedBlock::InInterval);
  EXPECT_EQ(phase.end.ending, Ending::PastDeadline);
  EXPECT_FALSE(phase.completed());
}

}  // namespace

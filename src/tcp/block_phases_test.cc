#include "tcp/block_phases.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <set>
#include <string>
#include <thread>

#include "net/block_buffer.h"
#include "net/control_message.h"
#include "net/loopback_pair_test.h"
#include "net/transfer.h"
#include "platform/counter.h"
#include "platform/platform.h"

namespace throva {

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
  // every `pause_us` for up to 500 turns. A sending phase starts with the
  // socket's buffer full, as one that has run its length against a peer
  // that does not keep up.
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
    for (int i = 0; sending && i < 100000; ++i)
      if (send(pair[0], buffer.get(), static_cast<size_t>(size), MSG_DONTWAIT) <= 0) break;
    std::atomic<bool> done{false};
    std::thread peer([&] {
      for (int turn = 0; turn < 500 && !done; ++turn) {
        peer_turn(pair[1], turn);
        for (useconds_t slept = 0; slept < pause_us && !done; slept += 10000)
          usleep(std::min<useconds_t>(pause_us - slept, 10000));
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
  BlockBuffer buffer = make_block_buffer();
  CarryOver carry{CARRY_OVER_SIZE};
};

TEST_F(BlockPair, ReceivePhaseEndsAtTheMarkedBlock) {
  send_blocks(1000, 3, true);
  IntervalClock clock;
  const BlockPhase phase = receive_marked_blocks(fds[0], &carry, buffer.get(), 1000, clock, timing);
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
  const BlockPhase phase = receive_marked_blocks(fds[0], &carry, buffer.get(), 1000, clock, timing);
  EXPECT_EQ(phase.end.ending, Ending::PeerClosed);
  EXPECT_FALSE(phase.completed());
  EXPECT_EQ(phase.total, 2000);
}

// The bytes of a receive phase: `blocks` unmarked blocks of `size`, then
// the marked one. The bytes after each block's first are not 0, so that a
// marker looked for anywhere but a block's first byte is found at once.
std::string phase_bytes(int size, int blocks) {
  std::string bytes;
  for (int i = 0; i <= blocks; ++i) {
    bytes += i < blocks ? MORE_BLOCKS : LAST_BLOCK;
    bytes.append(static_cast<size_t>(size - 1), 'x');
  }
  return bytes;
}

std::string message_bytes(uint32_t command, uint32_t value) {
  char bytes[CONTROL_MESSAGE_SIZE];
  encode_message(ControlMessage{command, value}, bytes);
  return std::string(bytes, CONTROL_MESSAGE_SIZE);
}

bool send_all(int s, const char* data, size_t length) {
  for (size_t at = 0; at < length;) {
    const ssize_t n = send(s, data + at, length - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// A receive takes what has arrived, so a phase's marked block may come in
// one read with what the peer sent next: its next control message (the
// client's request once its blocks were acknowledged), and even the next
// phase (a client that sends its first phase again). Written in two pieces
// split at every offset around the marked block's first byte, its end and
// the message after it (and in one piece), each phase ends at its own
// marked block with its own total, and each message comes whole.
TEST_F(BlockPair, WhatFollowsTheMarkedBlockGoesToTheNextRead) {
  timing.silence_ms = 2000;  // a lost byte fails the case, not the run
  timing.phase_ms = 1000;    // no bulk low mark: a short phase ends at once
  for (int size : {1, 7, 1000, TEST_BUFFER_SIZE}) {
    const std::string stream = phase_bytes(size, 3) + message_bytes(CMD_CLIENT_SENDS, 77) +
                               phase_bytes(size, 2) + message_bytes(CMD_END, 0);
    const int marked = 3 * size, boundary = 4 * size;
    std::set<int> splits = {0};
    for (int at = marked - 2; at <= marked + 2; ++at) splits.insert(at);
    for (int at = boundary - 3; at <= boundary + CONTROL_MESSAGE_SIZE + 3; ++at) splits.insert(at);
    for (int split : splits) {
      if (split < 0) continue;
      SCOPED_TRACE("block size " + std::to_string(size) + ", first piece " + std::to_string(split) +
                   " bytes");
      LoopbackPair p;
      ASSERT_GE(p.right, 0);
      set_no_delay(p.left, true);  // each piece goes out as written
      set_silence_limit_ms(p.right, timing.silence_ms);
      std::thread peer([&] {
        send_all(p.left, stream.data(), static_cast<size_t>(split));
        usleep(5000);
        send_all(p.left, stream.data() + split, stream.size() - static_cast<size_t>(split));
      });
      carry.clear();
      IntervalClock clock;
      mark_start(&clock);
      const BlockPhase first =
          receive_marked_blocks(p.right, &carry, buffer.get(), size, clock, timing);
      ControlMessage next;
      const Outcome announced = recv_message(p.right, &next, &carry);
      const BlockPhase second =
          receive_marked_blocks(p.right, &carry, buffer.get(), size, clock, timing);
      ControlMessage last;
      const Outcome ended = recv_message(p.right, &last, &carry);
      peer.join();
      EXPECT_TRUE(first.completed());
      EXPECT_EQ(first.total, 4 * size);
      ASSERT_TRUE(announced.moved());
      EXPECT_EQ(next.command, CMD_CLIENT_SENDS);
      EXPECT_EQ(next.value, 77u);
      EXPECT_TRUE(second.completed());
      EXPECT_EQ(second.total, 3 * size);
      ASSERT_TRUE(ended.moved());
      EXPECT_EQ(last.command, CMD_END);
      EXPECT_TRUE(carry.empty());
    }
  }
}

// A phase cut short inside a block, the marked one too, counts only the
// blocks that arrived whole, in its total and in its progress: a peer that
// closes, and one that goes quiet until the cut-off (shortened here).
TEST_F(BlockPair, ReceivePhaseCutShortMidBlockCountsWholeBlocks) {
  timing.phase_ms = 0;
  timing.overrun_ms = 150;
  timing.wake_ms = 50;
  struct Case {
    const char* name;
    int marked_bytes;  // of the marked block, after two whole blocks and half a third
    bool close;
    Ending ending;
  } cases[] = {
      {"closed inside a block", 0, true, Ending::PeerClosed},
      {"closed inside the marked block", 600, true, Ending::PeerClosed},
      {"quiet inside a block, cut off", 0, false, Ending::PastDeadline},
      {"quiet inside the marked block, cut off", 600, false, Ending::PastDeadline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string bytes = phase_bytes(1000, 3).substr(0, 2500);
    if (c.marked_bytes > 0) bytes = phase_bytes(1000, 2).substr(0, 2000 + c.marked_bytes);
    ASSERT_TRUE(send_all(pair[1], bytes.data(), bytes.size()));
    if (c.close) {
      close(pair[1]);
      pair[1] = -1;
    }
    std::atomic<int64_t> progress{-1};
    IntervalClock clock;
    mark_start(&clock);
    const BlockPhase phase =
        receive_marked_blocks(pair[0], &carry, buffer.get(), 1000, clock, timing, &progress);
    EXPECT_EQ(phase.end.ending, c.ending);
    EXPECT_FALSE(phase.completed());
    EXPECT_EQ(phase.total, 2000);
    EXPECT_EQ(progress.load(), 2000);
    close(pair[0]);
    if (pair[1] >= 0) close(pair[1]);
  }
}

// Blocks that never end in a marked one: the phase is cut off once it runs
// its overrun limit past its timed length (both shortened here).
TEST_F(BlockPair, ReceivePhaseThatNeverEndsIsCutOff) {
  timing.phase_ms = 0;
  timing.overrun_ms = 150;
  timing.wake_ms = 50;
  send_blocks(1000, 100000, false);
  IntervalClock clock;
  mark_start(&clock);
  const BlockPhase phase = receive_marked_blocks(fds[0], &carry, buffer.get(), 1000, clock, timing);
  const int32_t elapsed = phase.elapsed;
  EXPECT_EQ(phase.end.ending, Ending::PastDeadline);
  EXPECT_FALSE(phase.completed());
  EXPECT_GT(phase.total, 0);
  EXPECT_GE(elapsed, 150 * 1024 / 1000);
  EXPECT_LT(elapsed, 10 * 1024);  // generous: only shows the cut-off came
}

// A peer that passes a byte now and then never goes silent, yet cannot
// stretch one block for ever: each direction is cut off once the phase runs
// its overrun limit past its timed length (both shortened here).
TEST_F(BlockPair, TricklingPeersAreCutOffInsideABlock) {
  timing.phase_ms = 0;
  timing.overrun_ms = 150;
  timing.wake_ms = 50;
  for (bool sending : {false, true}) {
    SCOPED_TRACE(sending ? "sending" : "receiving");
    std::string sink(100000, '\0');
    // A blocked call gives up after a second, with what it moved so far.
    const CutOff cut =
        run_until_cut_off(sending, sending ? 65536 : 1000, 1, 20000, [&](int peer, int turn) {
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
// block at a time never makes room enough for the next).
TEST_F(BlockPair, SlowPeersAreCutOffWhateverTheirPace) {
  timing.phase_ms = 0;
  timing.overrun_ms = 150;
  timing.wake_ms = 50;
  struct Case {
    const char* name;
    bool sending;       // this side sends (the peer reads) or receives
    bool whole_blocks;  // the peer passes a whole block every 50 ms, or nothing
  } cases[] = {
      {"receiving a block every 50 ms", false, true},
      {"receiving nothing", false, false},
      {"sending, the peer taking a block every 50 ms", true, true},
      {"sending, the peer taking nothing", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block(1000, '\0');
    const CutOff cut = run_until_cut_off(c.sending, 1000, 0, 50000, [&](int peer, int) {
      if (c.whole_blocks && !c.sending) send(peer, block.data(), block.size(), MSG_NOSIGNAL);
      if (c.whole_blocks && c.sending) recv(peer, &block[0], block.size(), MSG_DONTWAIT);
    });
    EXPECT_EQ(cut.phase.end.ending, Ending::PastDeadline);
    EXPECT_FALSE(cut.phase.completed());
    EXPECT_GE(cut.elapsed, 150 * 1024 / 1000);
    EXPECT_LT(cut.elapsed, 10 * 1024);  // generous: the cut-off came
  }
}

// A phase's loops wake each second only while they run: afterwards the
// connection is back on its silence limit.
TEST_F(BlockPair, ThePhaseLeavesTheSilenceLimitAsItFoundIt) {
  ASSERT_EQ(set_silence_limit(fds[0], 60), 0);
  send_blocks(1000, 3, true);
  IntervalClock clock;
  EXPECT_TRUE(receive_marked_blocks(fds[0], &carry, buffer.get(), 1000, clock, timing).completed());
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
  timing.phase_ms = 300;
  std::atomic<int64_t> received{0};
  std::thread peer([&] {
    BlockBuffer theirs = make_block_buffer();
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
  // About the timed 300 ms (307 units): the kernel counts an
  // acknowledgement's age in its ticks (up to 10 ms).
  EXPECT_GT(phase.elapsed, 283);
  EXPECT_LT(phase.elapsed, 307 + 1024);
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
  EXPECT_EQ(phase.end.call, Call::Send);
  EXPECT_EQ(phase.end.error, EPIPE);
  EXPECT_FALSE(phase.completed());
  EXPECT_EQ(phase.total, 0);
}

// A send phase whose host was held up (stopped) past its cut-off finds
// its end and its cut-off both past at its next look: it is cut off, not
// counted as whole, though its peer reads all. Here the clock's mark lies
// 2 s back, past a phase of 0 and a cut-off of 1 s.
TEST_F(BlockPair, SendPhaseHeldUpPastItsCutOffIsCutOff) {
  timing.phase_ms = 0;
  timing.overrun_ms = 1000;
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

// Over loopback a receiver of small blocks waits for the low mark from a
// quarter second into the phase, and no longer at its end: a marked block
// sent 200 ms before the timed length (here 1.8 s) has run ends the phase at
// once, not at the connection's next wake.
TEST_F(BlockPair, LowMarkHoldsFromAQuarterSecondInToHalfASecondBeforeTheEnd) {
  LoopbackPair tcp;
  ASSERT_GE(tcp.left, 0);
  timing.phase_ms = 1800;
  IntervalClock clock;
  mark_start(&clock);
  std::thread peer([&] {
    std::string block(1000, MORE_BLOCKS);
    int64_t now = 0, frequency = 1;
    read_counter_frequency(&frequency);
    for (int i = 0; i < 100000; ++i) {  // about 5 MB/s, for 1.6 s
      read_counter(&now);
      if (now - clock.start > frequency * 16 / 10) break;
      if (!send_all(tcp.left, block.data(), block.size())) return;
      usleep(100);
    }
    block[0] = LAST_BLOCK;
    send_all(tcp.left, block.data(), block.size());
  });
  int mark_early = 0, mark_late = 0;
  std::thread watcher([&] {
    socklen_t length = sizeof(int);
    usleep(600 * 1000);
    getsockopt(tcp.right, SOL_SOCKET, SO_RCVLOWAT, &mark_early, &length);
    usleep(900 * 1000);  // 1.5 s in
    getsockopt(tcp.right, SOL_SOCKET, SO_RCVLOWAT, &mark_late, &length);
  });
  const BlockPhase phase =
      receive_marked_blocks(tcp.right, &carry, buffer.get(), 1000, clock, timing);
  peer.join();
  watcher.join();
  EXPECT_TRUE(phase.completed());
  EXPECT_EQ(mark_early, 32768);
  EXPECT_EQ(mark_late, 1);
  EXPECT_LT(elapsed_units(clock, UNITS_PER_SECOND), 1800 * UNITS_PER_SECOND / 1000);
}

}  // namespace

}  // namespace throva

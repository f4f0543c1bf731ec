#include "tcp/block_phases.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "measure/phase_timer.h"
#include "net/test_buffer.h"
#include "net/transfer.h"

namespace {

// A connected pair of stream sockets, and a sender thread on one end.
struct BlockPair : testing::Test {
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    saved_phase = timed_phase_seconds;
    saved_overrun = receive_overrun_seconds;
    ignore_broken_pipe();
  }
  void TearDown() override {
    stop_sending = true;
    if (sender.joinable()) sender.join();
    for (int fd : fds)
      if (fd >= 0) close(fd);
    timed_phase_seconds = saved_phase;
    receive_overrun_seconds = saved_overrun;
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
  int fds[2] = {-1, -1};
  std::thread sender;
  std::atomic<bool> stop_sending{false};
  int saved_phase = 6, saved_overrun = 60;
  TestBuffer buffer = make_test_buffer();
};

TEST_F(BlockPair, ReceivePhaseEndsAtTheMarkedBlock) {
  send_blocks(1000, 3, true);
  IntervalClock clock;
  const BlockPhase phase = receive_marked_blocks(fds[0], buffer.get(), 1000, clock);
  EXPECT_TRUE(phase.completed);
  EXPECT_EQ(phase.total, 4000);  // the marked block counts
}

// A peer that closes inside a block: only whole blocks count, and the
// phase is cut short without a line.
TEST_F(BlockPair, ReceivePhaseCutShortByAClosingPeerCountsWholeBlocks) {
  const std::string some(2500, '\0');
  ASSERT_EQ(send(fds[1], some.data(), some.size(), 0), 2500);
  close(fds[1]);
  fds[1] = -1;
  IntervalClock clock;
  testing::internal::CaptureStdout();
  const BlockPhase phase = receive_marked_blocks(fds[0], buffer.get(), 1000, clock);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(phase.completed);
  EXPECT_EQ(phase.total, 2000);
}

// Blocks that never end in a marked one: the phase is cut off once it runs
// receive_overrun_seconds past its timed length (both shortened here).
TEST_F(BlockPair, ReceivePhaseThatNeverEndsIsCutOff) {
  timed_phase_seconds = 0;
  receive_overrun_seconds = 1;
  send_blocks(1000, 100000, false);
  IntervalClock clock;
  mark_start(&clock);
  testing::internal::CaptureStdout();
  const BlockPhase phase = receive_marked_blocks(fds[0], buffer.get(), 1000, clock);
  const int32_t elapsed = elapsed_units(clock, 1024);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nReceive phase still running 1 seconds after its end, connection ended.");
  EXPECT_FALSE(phase.completed);
  EXPECT_GT(phase.total, 0);
  EXPECT_GE(elapsed, 1024);
  EXPECT_LT(elapsed, 10 * 1024);  // generous: only shows the cut-off came
}

// A broken connection does not heal: the first failed send ends the phase,
// with one line, before the timer.
TEST_F(BlockPair, SendPhaseEndsAtTheFirstFailedSend) {
  close(fds[1]);
  fds[1] = -1;
  stop_flag = false;  // a phase in progress, with no timer to end it
  testing::internal::CaptureStdout();
  const BlockPhase phase = send_timed_blocks(fds[0], buffer.get(), 1000);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "send(): error code 32\n");
  EXPECT_FALSE(phase.completed);
  EXPECT_EQ(phase.total, 0);
  stop_flag = true;
}

}  // namespace

/*
 * Checks the readout's text against literal strings. Small builders make the figures of a running
 * phase, a stalled one and a wait, and a table pairs them with a column count and the exact text
 * expected. A second test takes the amount text alone, in automatic and forced units.
 */
#include "report/readout.h"

#include <gtest/gtest.h>

namespace throva {

namespace {

// The length is fixed at 6 s and elapsed is in 1/1024 s, so 3 * 1024 is half way: five cells of
// ten.
ReadoutFigures phase(int32_t elapsed, int64_t bytes, UnitMode mode = UnitMode::Auto) {
  ReadoutFigures f;
  f.elapsed = elapsed;
  f.phase_seconds = 6;
  f.bytes = bytes;
  f.mode = mode;
  return f;
}

ReadoutFigures stalled(int32_t elapsed, int64_t bytes) {
  ReadoutFigures f = phase(elapsed, bytes);
  f.word = "waiting for the server";
  return f;
}

// phase_seconds keeps its default of 0, which is what sends readout_text down its wait branch.
ReadoutFigures wait(int32_t elapsed) {
  ReadoutFigures f;
  f.elapsed = elapsed;
  f.word = "waiting for the count";
  return f;
}

constexpr int64_t MIB = 1024 * 1024;

// Each form, the one chosen for the room there is, and the units.
TEST(Readout, LongestFormThatFits) {
  // The whole form is 47 characters, so 47 columns take it and 46 drop the bar. "past its length"
  // projects down: 12 MiB in 9 s is 8 MiB in 6 s, which Auto shows in KByte.
  const struct {
    const char* kind;
    ReadoutFigures figures;
    int columns;
    const char* text;
  } cases[] = {
      {"whole", phase(3 * 1024, 240 * MIB), 80, "[#####-----] 3/6 s  240.00 MByte  80.00 MByte/s"},
      {"exactly its width", phase(3 * 1024, 240 * MIB), 47,
       "[#####-----] 3/6 s  240.00 MByte  80.00 MByte/s"},
      {"one column short", phase(3 * 1024, 240 * MIB), 46, "3/6 s  240.00 MByte  80.00 MByte/s"},
      {"no amount", phase(3 * 1024, 240 * MIB), 25, "3/6 s  80.00 MByte/s"},
      {"time only", phase(3 * 1024, 240 * MIB), 12, "3/6 s"},
      {"no room", phase(3 * 1024, 240 * MIB), 4, ""},
      // A quarter second in, the total is small but the phase is on its
      // way to 360 MiB: MByte, as its result will be, not 61440.00 KByte/s.
      {"early", phase(256, 15 * MIB), 80, "[----------] 0/6 s  15.00 MByte  60.00 MByte/s"},
      {"slow", phase(2048, 10240), 80, "[###-------] 2/6 s  10240 Byte  5120 Byte/s"},
      {"unit given", phase(3 * 1024, 24 * MIB, UnitMode::KBytes), 80,
       "[#####-----] 3/6 s  24576.00 KByte  8192.00 KByte/s"},
      {"past its length", phase(9 * 1024, 12 * MIB), 80,
       "[##########] 9/6 s  12288.00 KByte  1365.33 KByte/s"},
      {"stalled", stalled(8 * 1024, 512 * 1024), 80,
       "[##########] 8/6 s  512.00 KByte  waiting for the server"},
      {"stalled, narrow", stalled(8 * 1024, 512 * 1024), 40, "8/6 s  waiting for the server"},
      {"wait", wait(2 * 1024 + 500), 40, "waiting for the count, 2 s"},
      {"wait, narrow", wait(2 * 1024), 22, "waiting for the count"},
      {"wait, no room", wait(2 * 1024), 20, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(readout_text(c.figures, c.columns), c.text) << c.kind;
}

TEST(Readout, AmountInEachUnit) {
  EXPECT_EQ(amount_text(1000, UnitMode::Auto), "1000 Byte");
  // Auto does not step up at one whole MByte: 3 MiB still reads in KByte.
  EXPECT_EQ(amount_text(3 * MIB, UnitMode::Auto), "3072.00 KByte");
  EXPECT_EQ(amount_text(3 * MIB, UnitMode::MBytes), "3.00 MByte");
  EXPECT_EQ(amount_text(7 * 1024 * MIB, UnitMode::Auto), "7.000 GByte");
}

}  // namespace

}  // namespace throva

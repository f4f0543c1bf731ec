/*
 * Compares labels, unit choices and rate texts with exact expected values, padding and leading
 * space included. Table rows stream their input, so a failure shows which row broke. Unit limits
 * are tried from both sides, one byte apart.
 */
#include "report/result_text.h"

#include <gtest/gtest.h>

namespace throva {

namespace {

// INT32_MAX leaves remainder 1023, so it takes the rounding path, where a 32-bit sum would
// overflow.
TEST(ResultText, BlockSizeLabels) {
  struct Case {
    int32_t size;
    const char* label;
  } cases[] = {
      {1024, " 1k"},  {1023, " 1k"},  {2048, " 2k"},           {8192, " 8k"},  {16384, "16k"},
      {32767, "32k"}, {65536, "64k"}, {65535, "64k"},          {1000, "1000"}, {1, "1"},
      {1025, "1025"}, {-1, "-1"},     {INT32_MAX, "2097152k"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_block_size(c.size), c.label) << c.size;
}

TEST(ResultText, AutomaticUnitSwitchPoints) {
  struct Case {
    int64_t bytes;
    UnitMode unit;
  } cases[] = {
      {-5, UnitMode::Bytes},          {0, UnitMode::Bytes},           {61439, UnitMode::Bytes},
      {61440, UnitMode::KBytes},      {62914559, UnitMode::KBytes},   {62914560, UnitMode::MBytes},
      {6442450943, UnitMode::MBytes}, {6442450944, UnitMode::GBytes},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_unit(c.bytes, UnitMode::Auto), c.unit) << c.bytes;
  // An explicit mode wins over the total, even for a single byte.
  EXPECT_EQ(rate_unit(1, UnitMode::GBytes), UnitMode::GBytes);
}

// Elapsed counts are in 1/1024 s, so 6144 is six seconds: 6442450944 bytes over it make exactly 1
// GByte/s, and 3 bytes round down to 0.00 MByte/s.
TEST(ResultText, RateFigures) {
  struct Case {
    int64_t bytes;
    int32_t elapsed;
    UnitMode mode;
    const char* text;
  } cases[] = {
      {61439, 1024, UnitMode::Auto, " 61439 Byte/s"},
      {61440, 1024, UnitMode::Auto, " 60.00 KByte/s"},
      {6442450943, 6144, UnitMode::Auto, " 1024.00 MByte/s"},
      {6442450944, 6144, UnitMode::Auto, " 1.000 GByte/s"},
      {3, 6144, UnitMode::MBytes, " 0.00 MByte/s"},
      {1536, 1024, UnitMode::KBytes, " 1.50 KByte/s"},
      {1000, 2048, UnitMode::Bytes, " 500 Byte/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(rate_text(c.bytes, c.elapsed, c.mode), c.text) << c.bytes;
}

// With elapsed taken as 1, 1024 bytes scale to 1024 * 1024 / 1 = 1048576.
TEST(ResultText, ZeroElapsedCountsAsOneUnit) {
  EXPECT_EQ(rate_text(1024, 0, UnitMode::Bytes), " 1048576 Byte/s");
  EXPECT_EQ(rate_text(1024, 0, UnitMode::KBytes), rate_text(1024, 1, UnitMode::KBytes));
}

}  // namespace

}  // namespace throva

// Per-phase report pieces.
#include "measure/phase_report.h"

#include <cstdio>

#include "measure/result_text.h"
#include "net/test_buffer.h"

// Prints the pieces of a phase's report line straight to stdout, flushing where the line may wait
// on the network. Rates come from the phase's clock in 1/1024 s, and -1 from it suppresses the
// figure.
void print_size_text(const char* format, int32_t size) {
  std::printf(format, format_block_size(size).c_str());
  std::fflush(stdout);
}

bool accept_wire_size(uint32_t size, int32_t largest) {
  // Compared unsigned, so a wire value such as 0x80000000 counts as too large, not as negative.
  if (valid_block_size(size) && size <= static_cast<uint32_t>(largest)) return true;
  std::printf("\nInvalid packet size %u, connection ended.", size);
  return false;
}

void print_server_rate(const IntervalClock& clock, int64_t total, bool completed) {
  const int32_t elapsed = elapsed_units(clock, 1024);
  if (elapsed != -1) print_rate(total, elapsed);
  // Printed even when the clock failed, so a broken phase is still marked.
  if (!completed) std::fputs(", cut short", stdout);
  std::fflush(stdout);
}

int32_t client_elapsed(const IntervalClock& clock) {
  const int32_t elapsed = elapsed_units(clock, 1024);
  if (elapsed == -1) std::fputs(" (failed)", stdout);
  return elapsed;
}

void print_client_rate(const IntervalClock& clock, int64_t total) {
  const int32_t elapsed = client_elapsed(clock);
  if (elapsed != -1) print_rate(total, elapsed);
}

void print_cut_short(const char* direction) {
  std::printf(" %s, cut short.\n", direction);
  std::fflush(stdout);
}

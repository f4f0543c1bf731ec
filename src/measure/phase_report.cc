// Per-phase report pieces.
#include "measure/phase_report.h"

#include <cstdio>

#include "measure/result_text.h"
#include "net/test_buffer.h"

void print_size_text(const char* format, int32_t size) {
  std::printf(format, format_block_size(size).c_str());
  std::fflush(stdout);
}

bool accept_wire_size(uint32_t size) {
  if (valid_block_size(size)) return true;
  std::printf("\nInvalid packet size %u, connection ended.", size);
  return false;
}

void print_server_rate(const IntervalClock& clock, int64_t total) {
  const int32_t elapsed = elapsed_units(clock, 1024);
  if (elapsed != -1) print_rate(total, elapsed);
  std::fflush(stdout);
}

int32_t client_elapsed(const IntervalClock& clock) {
  const int32_t elapsed = elapsed_units(clock, 1024);
  if (elapsed == -1) std::fputs(" (failed)", stdout);
  return elapsed;
}

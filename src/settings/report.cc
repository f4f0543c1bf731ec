// Error lines.
#include "settings/report.h"

#include <cerrno>
#include <cstdio>

#include "platform/platform.h"

// Prints coded errors to standard output, but allocation failures to standard error through
// perror.
void report_socket_error(const char* label) { report_error_code(label, last_socket_error()); }

void report_error_code(const char* label, int code) {
  std::printf("%s: error code %d\n", label, code);
}

void report_no_memory() {
  // C lets malloc fail without setting errno; at 0, perror would describe no error.
  if (errno == 0) errno = ENOMEM;
  std::perror("malloc()");
}

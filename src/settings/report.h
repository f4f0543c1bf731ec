// The one-line error reports every role uses. Each report is a single
// stdio call, so lines from different threads do not interleave.
#ifndef THROVA_SETTINGS_REPORT_H
#define THROVA_SETTINGS_REPORT_H

// Prints "<label>: error code <N>" with the platform's last socket error.
// Call it directly after the failing call: the code is read first.
void report_socket_error(const char* label);

// The same line for a failure whose code is given (a name lookup's).
void report_error_code(const char* label, int code);

// Reports a failed test-buffer allocation, as perror("malloc()") does.
void report_no_memory();

#endif

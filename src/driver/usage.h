// The banner and the usage text. Writes to standard output; safe to call
// from any thread, though only the main thread does.
#ifndef THROVA_DRIVER_USAGE_H
#define THROVA_DRIVER_USAGE_H

#include <cstdint>
#include <string>

namespace throva {

// "1.31", cut from the revision keyword.
std::string version_text();

void print_banner();

// Prints the usage text naming `tcp_port` as the default port, and returns
// the exit status for it, 1.
int show_usage(int32_t tcp_port);

}  // namespace throva

#endif

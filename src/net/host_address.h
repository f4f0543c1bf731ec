// Turning a host text from the command line into an IPv4 address.
// Safe to call from any thread; prints nothing.
#ifndef THROVA_NET_HOST_ADDRESS_H
#define THROVA_NET_HOST_ADDRESS_H

#include <cstdint>

namespace throva {

// A text that begins with a decimal digit is read as a dotted address the
// way inet_addr reads it (an invalid one gives the all-ones address); any
// other text is looked up by name. Returns 0 with the address in network
// byte order, or the name lookup's nonzero error code (reported by the
// caller as "gethostbyname()").
int resolve_host(const char* text, uint32_t* address);

}  // namespace throva

#endif

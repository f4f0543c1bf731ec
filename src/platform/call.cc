// The texts of the calls.
#include "platform/call.h"

#include <cstddef>

namespace throva {

namespace {

// In the order of the enumeration.
constexpr const char* TEXTS[] = {
    "",         "socket()",     "socket(STREAM)", "socket(DGRAM)",
    "bind()",   "bind(STREAM)", "bind(DGRAM)",    "listen()",
    "accept()", "connect()",    "select()",       "send()",
    "recv()",   "sendto()",     "recvfrom()",     "sock_init()",
};
static_assert(sizeof TEXTS / sizeof TEXTS[0] == static_cast<std::size_t>(Call::SockInit) + 1,
              "a text for every call");

}  // namespace

const char* call_text(Call call) { return TEXTS[static_cast<std::size_t>(call)]; }

}  // namespace throva

// Host texts to addresses.
#include "net/host_address.h"

#include "platform/platform.h"

namespace throva {

int resolve_host(const char* text, uint32_t* address) {
  // Only the first character decides: a name such as 4host is never looked up.
  if (text[0] >= '0' && text[0] <= '9') {
    *address = parse_dotted_address(text);
    return 0;
  }
  return lookup_ipv4(text, address);
}

}  // namespace throva

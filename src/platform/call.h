// The calls whose failures THROVA names: one value each, carried by an
// Outcome and by the set-up steps, and the one table of their texts as
// the error lines print them ("send(): error code N"). Plain values and a
// constant table; safe anywhere.
#ifndef THROVA_PLATFORM_CALL_H
#define THROVA_PLATFORM_CALL_H

#include <cstdint>

namespace throva {

enum class Call : uint8_t {
  None,  // no call to name: a failure that stays quiet
  Socket,
  SocketStream,
  SocketDatagram,
  Bind,
  BindStream,
  BindDatagram,
  Listen,
  Accept,
  Connect,
  Select,
  Send,
  Recv,
  SendTo,
  RecvFrom,
  SockInit,
};

// The call's text in an error line: "bind(DGRAM)" for BindDatagram, ""
// for None.
const char* call_text(Call call);

}  // namespace throva

#endif

// The note line after a socket error line or a failed name lookup: in
// words, which address and port it was about and what to try, for the
// common causes. The error lines themselves stay as they are (scripts read
// them); a note follows one. Pure text functions; safe from any thread.
#ifndef THROVA_REPORT_ERROR_NOTE_H
#define THROVA_REPORT_ERROR_NOTE_H

#include <cstdint>
#include <string>

#include "platform/call.h"
#include "platform/error_cause.h"
#include "settings/settings.h"

namespace throva {

// Where this process's sockets go: what an error note names.
struct ErrorPlace {
  bool is_server = false;
  bool use_tcp = false;  // a client: its benchmark is TCP
  int32_t tcp_port = DEFAULT_TCP_PORT;
  int32_t udp_port = DEFAULT_TCP_PORT + 1;
  uint32_t local_address = 0;   // network byte order; 0: all of this host's
  uint32_t server_address = 0;  // network byte order
};

ErrorPlace error_place(const BenchmarkSettings& settings);

// "127.0.0.1" for an address in network byte order.
std::string dotted(uint32_t address);

// The note after "<call>: error code N" with the code's cause (for the
// calls Connect, Bind, BindStream and BindDatagram), without the two
// leading blanks; empty where there is nothing useful to say.
std::string error_note(const ErrorPlace& place, Call call, ErrorCause cause);

// The note after "gethostbyname(): error code N" for `name`.
std::string lookup_note(const char* name, ErrorCause cause);

}  // namespace throva

#endif

// What a socket or name-lookup error code means, in the few kinds a person
// can act on (nothing listening, a port taken, ...). The codes themselves
// differ between systems (errno and h_errno; Winsock's WSA codes); these
// kinds do not. Pure functions; safe from any thread.
#ifndef THROVA_PLATFORM_ERROR_CAUSE_H
#define THROVA_PLATFORM_ERROR_CAUSE_H

namespace throva {

enum class ErrorCause {
  Other,          // none of the kinds below
  Refused,        // nothing listening at the address and port
  TimedOut,       // no answer at all
  NoRoute,        // no route to the host or its network
  InUse,          // the address and port are taken on this host
  NotLocal,       // the address is not one of this host's
  Denied,         // the port needs privileges
  NameUnknown,    // a lookup: no such name
  NameNoAddress,  // a lookup: the name has no IPv4 address
  NameTryAgain,   // a lookup: no answer from the name service for now
};

// The kind of a socket call's error code (last_socket_error()).
ErrorCause socket_error_cause(int code);
// The kind of lookup_ipv4()'s error code.
ErrorCause lookup_error_cause(int code);

}  // namespace throva

#endif

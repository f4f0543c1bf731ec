// Socket and lookup error codes sorted into the kinds a person can act on.
#include "platform/error_cause.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netdb.h>

#include <cerrno>
#endif

namespace throva {

// Goes by the number alone, so it must be given a socket call's code, not a lookup's: on Linux 1
// is both EPERM and HOST_NOT_FOUND, and would give Other here but NameUnknown in
// lookup_error_cause.
ErrorCause socket_error_cause(int code) {
  switch (code) {
#ifdef _WIN32
    case WSAECONNREFUSED: return ErrorCause::Refused;
    case WSAETIMEDOUT: return ErrorCause::TimedOut;
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH: return ErrorCause::NoRoute;
    case WSAEADDRINUSE: return ErrorCause::InUse;
    case WSAEADDRNOTAVAIL: return ErrorCause::NotLocal;
    case WSAEACCES: return ErrorCause::Denied;
#else
    case ECONNREFUSED: return ErrorCause::Refused;
    case ETIMEDOUT: return ErrorCause::TimedOut;
    case EHOSTUNREACH:
    case ENETUNREACH: return ErrorCause::NoRoute;
    case EADDRINUSE: return ErrorCause::InUse;
    case EADDRNOTAVAIL: return ErrorCause::NotLocal;
    case EACCES: return ErrorCause::Denied;
#endif
    // Zero lands here as well, so Other alone does not tell that a call failed.
    default: return ErrorCause::Other;
  }
}

ErrorCause lookup_error_cause(int code) {
  switch (code) {
#ifdef _WIN32
    case WSAHOST_NOT_FOUND: return ErrorCause::NameUnknown;
    case WSANO_DATA: return ErrorCause::NameNoAddress;
    case WSATRY_AGAIN: return ErrorCause::NameTryAgain;
#else
    case HOST_NOT_FOUND: return ErrorCause::NameUnknown;
    // NO_ADDRESS is commonly defined as the same number, so a case of its own would be a duplicate
    // label.
    case NO_DATA: return ErrorCause::NameNoAddress;
    case TRY_AGAIN: return ErrorCause::NameTryAgain;
#endif
    // A lookup that failed for good (NO_RECOVERY) ends here, apart from the one worth trying
    // again.
    default: return ErrorCause::Other;
  }
}

}  // namespace throva

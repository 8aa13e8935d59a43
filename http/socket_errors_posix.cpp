// Socket error numbers on POSIX systems are errno values.
#include <cerrno>

#include "http/http_platform.h"

namespace http::platform {

// Aborted connections and broken pipes count as resets, a downed network or host as unreachable;
// any other number is Other, for which requestCause keeps its own fallback text.
SocketFailure socketFailure(long number) {
  switch (number) {
    case ECONNREFUSED: return SocketFailure::Refused;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE: return SocketFailure::Reset;
    case ETIMEDOUT: return SocketFailure::TimedOut;
    case ENETUNREACH:
    case ENETDOWN: return SocketFailure::NetworkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN: return SocketFailure::HostUnreachable;
    default: return SocketFailure::Other;
  }
}

}  // namespace http::platform

// Socket error numbers on Windows are Winsock's (WSAGetLastError).
#include <winsock2.h>

#include "http/http_platform.h"

namespace http::platform {

// Grouped as on POSIX, without a broken-pipe entry: aborted and reset connections read as Reset,
// downed networks and hosts as unreachable; any other Winsock number is Other, so requestCause
// uses its fallback text.
SocketFailure socketFailure(long number) {
  switch (number) {
    case WSAECONNREFUSED: return SocketFailure::Refused;
    case WSAECONNRESET:
    case WSAECONNABORTED: return SocketFailure::Reset;
    case WSAETIMEDOUT: return SocketFailure::TimedOut;
    case WSAENETUNREACH:
    case WSAENETDOWN: return SocketFailure::NetworkUnreachable;
    case WSAEHOSTUNREACH:
    case WSAEHOSTDOWN: return SocketFailure::HostUnreachable;
    default: return SocketFailure::Other;
  }
}

}  // namespace http::platform

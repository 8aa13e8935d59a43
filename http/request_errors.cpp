// The one table from curl's numbers to the causes users read. A number that
// has no entry gets a text that names it, never curl's own message for it.
#include "http/request_errors.h"

namespace http {

namespace {

const char* socketCause(SocketFailure failure, const char* otherwise) {
  switch (failure) {
    case SocketFailure::Refused: return "connection refused";
    case SocketFailure::Reset: return "connection reset by peer";
    case SocketFailure::TimedOut: return "i/o timeout";
    case SocketFailure::NetworkUnreachable: return "network is unreachable";
    case SocketFailure::HostUnreachable: return "no route to host";
    case SocketFailure::Other: break;
  }
  return otherwise;
}

const char* certificateCause(CertificateFailure failure) {
  switch (failure) {
    case CertificateFailure::UnknownAuthority: return "certificate signed by unknown authority";
    case CertificateFailure::OtherHost: return "certificate is not valid for this host";
    case CertificateFailure::Expired: return "certificate has expired";
    case CertificateFailure::NotYetValid: return "certificate is not valid yet";
    case CertificateFailure::Revoked: return "certificate has been revoked";
    case CertificateFailure::Unknown: break;
  }
  return "certificate verification failed";
}

bool refusedByProxy(long status) { return status != 0 && (status < 200 || status > 299); }

}  // namespace

std::string requestCause(const RequestFailure& f) {
  switch (f.code) {
    case CURLE_COULDNT_RESOLVE_HOST: return "no such host";
    case CURLE_COULDNT_RESOLVE_PROXY: return "proxy: no such host";
    case CURLE_COULDNT_CONNECT: {
      // With a proxy, the proxy is the only host that is connected to.
      const std::string cause = socketCause(f.socket, "could not connect");
      return f.viaProxy ? "proxy: " + cause : cause;
    }
    case CURLE_OPERATION_TIMEDOUT: return "i/o timeout";  // the only limit curl keeps is the connect's
    case CURLE_PROXY: return "proxy: handshake failed";
    case CURLE_SSL_CONNECT_ERROR: return "TLS handshake failed";
    case CURLE_PEER_FAILED_VERIFICATION: return certificateCause(f.certificate);
    case CURLE_SSL_CACERT_BADFILE: return "trusted certificates could not be read";
    case CURLE_SSL_CLIENTCERT: return "server asks for a client certificate";
    case CURLE_SEND_ERROR: return socketCause(f.socket, "error sending the request");
    case CURLE_RECV_ERROR:
      if (refusedByProxy(f.proxyStatus))
        return "proxy refused the connection (" + std::to_string(f.proxyStatus) + ")";
      // Without a socket error, curl says this of chunk framing it cannot read,
      // and Schannel of a TLS connection that ended without its closing
      // message: before the declared length, the body was cut short, as
      // OpenSSL reports it (CURLE_PARTIAL_FILE).
      if (f.socket == SocketFailure::Other && f.chunked) return "malformed chunked encoding";
      if (f.socket == SocketFailure::Other && f.shortOfLength) return "unexpected EOF";
      return socketCause(f.socket, "error receiving the response");
    case CURLE_GOT_NOTHING: return "server closed the connection without a response";
    case CURLE_PARTIAL_FILE: return "unexpected EOF";
    // The client checks schemes before curl sees an address, so curl finds an
    // unsupported protocol only in a response's status line.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY: return "malformed HTTP response";
    case CURLE_HTTP2: return "HTTP/2 protocol error";
    case CURLE_HTTP2_STREAM: return "HTTP/2 stream error";
    case CURLE_URL_MALFORMAT: return "malformed address";  // a host name without an ASCII form, say
    case CURLE_OUT_OF_MEMORY: return "out of memory";
    default: break;
  }
  return "request failed (curl error " + std::to_string(static_cast<int>(f.code)) + ")";
}

std::string addressCause(CURLUcode code) {
  switch (code) {
    case CURLUE_MALFORMED_INPUT: return "malformed address";
    case CURLUE_BAD_SCHEME: return "invalid scheme";
    case CURLUE_BAD_SLASHES: return "missing \"//\" after the scheme";
    case CURLUE_BAD_FILE_URL: return "invalid file address";
    case CURLUE_NO_HOST: return "missing host";
    case CURLUE_BAD_HOSTNAME: return "invalid host name";
    case CURLUE_BAD_IPV6: return "invalid IPv6 address";
    case CURLUE_LACKS_IDN: return "international host names are not supported";
    case CURLUE_BAD_PORT_NUMBER: return "invalid port";
    case CURLUE_BAD_LOGIN:
    case CURLUE_BAD_USER:
    case CURLUE_BAD_PASSWORD: return "invalid user name or password";
    case CURLUE_BAD_PATH: return "invalid path";
    case CURLUE_BAD_QUERY: return "invalid query";
    case CURLUE_BAD_FRAGMENT: return "invalid fragment";
    case CURLUE_URLDECODE: return "invalid percent-encoding";
    case CURLUE_OUT_OF_MEMORY: return "out of memory";
    default: break;
  }
  return "invalid address (curl URL error " + std::to_string(static_cast<int>(code)) + ")";
}

}  // namespace http

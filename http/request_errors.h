#pragma once
// The causes that the client's error texts give, in this program's own words.
// They are chosen from what curl reports as numbers (its result codes, the
// system's error number, the certificate check's result, the proxy's status)
// and never taken from curl's messages, whose wording changes from one curl
// version to the next and carries details such as timings.
#include <curl/curl.h>

#include <string>

namespace http {

// What the system's error number for a failed socket call says, as far as the
// causes tell such failures apart.
enum class SocketFailure {
  Other,
  Refused,             // nobody listens there
  Reset,               // the peer reset the connection, or closed it under a send
  TimedOut,
  NetworkUnreachable,
  HostUnreachable,
};

// Why the server's certificate was refused, as far as the TLS library tells.
enum class CertificateFailure {
  Unknown,
  UnknownAuthority,  // no trusted root signs the chain (a self-signed one included)
  OtherHost,         // valid, but not for the host asked for
  Expired,
  NotYetValid,
  Revoked,
};

// What is known of a request that curl ended with an error.
struct RequestFailure {
  CURLcode code = CURLE_OK;
  SocketFailure socket = SocketFailure::Other;
  CertificateFailure certificate = CertificateFailure::Unknown;
  bool viaProxy = false;  // a proxy carries the request
  long proxyStatus = 0;   // the proxy's answer to CONNECT; 0 when there was none
  bool chunked = false;   // the response's body comes in chunks
  bool shortOfLength = false;  // fewer body bytes came than the response declared
};

// The cause for a request error text (`Get "ADDRESS": CAUSE`).
std::string requestCause(const RequestFailure& failure);

// The cause for an address that does not parse (`parse "ADDRESS": CAUSE`).
std::string addressCause(CURLUcode code);

}  // namespace http

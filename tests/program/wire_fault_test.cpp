// Servers that misbehave on the wire, through the real updater binary in a
// private X server: connections reset or stalled at every point of the lookup
// and the download, bodies that never end or go on past their length, and
// heads and framing that are not HTTP. Every run must end in the error dialog
// (Tab + Space gives status 1) or as stated, never in a crash or a hang, and
// "./Quorla.exe" must stay whole (support/fault_runs.h).
//
// TLS failures (self-signed, wrong host, expired, TLS 1.1 only) are covered by
// http_test.cpp (HttpClientTest.ServersThatTlsDoesNotTrustAreRefused).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fault_runs.h"
#include "support/release_server.h"
#include "support/scripted_server.h"

namespace {

using namespace testing_support;

const std::string kLookupUrl = R"(http://127\.0\.0\.1:PORT/repos/dorvak/quorla/releases/latest)";
const std::string kJsonHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
const std::string kEmptyRelease = "{\"assets\":[]}";

std::string withLength(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A request error at the lookup, with this cause.
std::string lookupRequestError(const std::string& cause) {
  return "Failed to retrieve data: Get \"" + kLookupUrl + "\": " + cause;
}

// ---- The connection fails or stalls ---------------------------------------------------------

TEST_F(FaultRuns, ResetsStallsAndBodiesThatNeverEnd) {
  const std::string resetCause = "connection reset by peer";
  const FaultCase cases[] = {
      {"LookupResetBeforeTheHead", lookupAnswers(rawThenReset("")), lookupRequestError(resetCause),
       End::Dialog},
      {"LookupResetInTheHead", lookupAnswers(rawThenReset("HTTP/1.1 200 OK\r\nContent-Ty")),
       lookupRequestError(resetCause), End::Dialog},
      {"LookupResetInTheBody",
       lookupAnswers(rawThenReset(kJsonHead + "Content-Length: 5000\r\n\r\n{\"assets\":[{\"name\":\"Quorla.exe\",")),
       "Failed to retrieve data: connection reset by peer", End::Dialog},
      {"LookupStalledBeforeTheHead", lookupAnswers(rawThenStall("")), "", End::Close},
      {"LookupStalledInTheBody", lookupAnswers(rawThenStall(kJsonHead + "Content-Length: 5000\r\n\r\n{\"assets\":[")),
       "", End::Close},
      {"LookupBodyNeverEnds",
       lookupAnswers(endlessChunked("{\"assets\":[", R"({"name":"notes.txt","browser_download_url":"http://127.0.0.1:1/"},)")),
       "", End::Close},
      {"DownloadResetInTheHead", executableAnswers(rawThenReset("HTTP/1.1 200 OK\r\nContent-Le")),
       R"(Get "http://127\.0\.0\.1:PORT/exe": connection reset by peer)", End::Dialog},
      {"DownloadResetInTheBody",
       executableAnswers(rawThenReset("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + patternBytes(100'000))),
       "connection reset by peer", End::Dialog},
      {"DownloadStalledInTheBody",
       executableAnswers(rawThenStall("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + patternBytes(100'000))),
       "updates_temp/Quorla.exe", End::Close, "/exe"},
      {"DownloadNeverEnds", executableAnswers(endlessChunked("", patternBytes(4096))), "updates_temp/Quorla.exe",
       End::Close, "/exe"},
  };
  for (const FaultCase& c : cases) run(c);
}

// A body that goes on past its Content-Length: the declared length is the
// body, whatever follows it never reaches the disk.
TEST_F(FaultRuns, BodiesLongerThanDeclaredEndAtTheirLength) {
  const std::string junk = patternBytes(3'000'000);
  const FaultCase cases[] = {
      {"Release",
       lookupAnswers([junk](int fd, const ServerRequest&, ScriptedServer& server) {
         const std::string json = releaseJson({server.url("/exe"), server.url("/digest")});
         if (sendAll(fd, kJsonHead + "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json + junk))
           finish(fd);
       }),
       "", End::Success},
      {"Executable",
       executableAnswers(raw("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nConnection: close\r\n\r\n" + goodProgram() + junk)),
       "", End::Success},
      // Without "Connection: close" the connection is kept for the digest's
      // request, which then reads the excess as its answer (curl's own
      // behaviour, its command line tool does the same): the dialog.
      {"ExecutableOnAKeptConnection",
       executableAnswers(raw("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + goodProgram() + junk)),
       R"(Get "http://127\.0\.0\.1:PORT/digest": malformed HTTP response)", End::Dialog},
  };
  for (const FaultCase& c : cases) run(c);
}

// ---- Heads and framing that are not HTTP --------------------------------------------------

TEST_F(FaultRuns, MalformedHeadsAndFraming) {
  const std::string body = kEmptyRelease;
  const std::string nulHeader("HTTP/1.1 200 OK\r\nX-Note: a\0b\r\n", 30);
  struct Head {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const Head heads[] = {
      {"EmptyReply", "", lookupRequestError("server closed the connection without a response")},
      {"StatusCodeNotANumber", "HTTP/1.1 abc OK\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"StatusCodeOutOfRange", "HTTP/1.1 20000 OK\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"UnknownVersion", "HTTP/9.9 200 OK\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"NoStatusLine", "HTTX/1.1 200 OK\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"HeaderWithoutColon", "HTTP/1.1 200 OK\r\nNoColonHere\r\n" + withLength(body), lookupRequestError("malformed HTTP response")},
      {"LengthNotANumber", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n" + body, lookupRequestError("malformed HTTP response")},
      {"NegativeLength", "HTTP/1.1 200 OK\r\nContent-Length: -13\r\n\r\n" + body, lookupRequestError("malformed HTTP response")},
      {"NulByteInAHeader", nulHeader + withLength(body), lookupRequestError("malformed HTTP response")},
      // curl gives up on a head this large as if memory had run out
      {"HugeHeader", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(400'000, 'a') + "\r\n" + withLength(body), lookupRequestError("out of memory")},
      {"BadChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + body + "\r\n0\r\n\r\n",
       "Failed to retrieve data: malformed chunked encoding"},
      {"GzipThatIsNotGzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + withLength(body), "Failed to retrieve data: gzip: invalid header"},
      {"GzipCutShort", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + withLength(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)),
       "Failed to retrieve data: unexpected EOF"},
      {"GzipWithCorruptData", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" +
       withLength(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "\xff\xff\xff\xff\xff\xff\xff\xff"),
       "Failed to retrieve data: gzip: corrupt data"},
      {"RedirectToAnAddressThatDoesNotParse", "HTTP/1.1 302 Found\r\nLocation: http://[::1\r\n" + withLength(""),
       lookupRequestError(R"(failed to parse Location header "http://\[::1": invalid IPv6 address)")},
  };
  for (const Head& head : heads) run({head.name, lookupAnswers(raw(head.bytes)), head.message, End::Dialog});
  // The executable's download goes through the same client: one of each kind.
  run({"DownloadWithBadChunkSize",
       executableAnswers(raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\nzz\r\n")),
       "malformed chunked encoding", End::Dialog});
  run({"DownloadGzipThatIsNotGzip", executableAnswers(raw("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n" + withLength(goodProgram()))),
       "gzip: invalid header", End::Dialog});
}

}  // namespace

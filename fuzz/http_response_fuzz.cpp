// Whole responses off the wire: a server on 127.0.0.1, started once per fuzz
// process, answers the client's requests with the input's bytes (status lines,
// headers, Location values, framing, bodies) and closes each connection. The
// client must come back with a response or a request error text, never crash
// or hang, and a body read must end.
//
// Redirects are followed wherever they point, so this target refuses to run
// unless its network namespace holds nothing but the loopback interface:
//   unshare -n sh -c 'ip link set lo up && exec ./http_response_fuzz ...'
//
// An input is the answers to successive requests, separated by "\n#~#\n".
//
// The server is this target's own, not the tests' release server
// (tests/release_server.py): the input is the raw bytes on the wire, which
// that server only ever writes as well-formed HTTP, and it lives in this
// process, so that each input costs no more than a connection.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz_check.h"
#include "http/http.h"

namespace {

constexpr std::string_view kSeparator = "\n#~#\n";
constexpr std::size_t kBodyLimit = 1 << 20;

int listener = -1;
int port = 0;

std::mutex answersMutex;
std::vector<std::string> answers;  // what the next requests get, in order
std::size_t nextAnswer = 0;

bool onlyLoopback() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool only = true;
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (std::strcmp(i->ifa_name, "lo") != 0) only = false;
  freeifaddrs(list);
  return only;
}

// The connection threads are detached and may still run while libFuzzer's
// leak check stops the world between inputs; they hold no heap memory of
// their own, so that nothing of theirs can be taken for a leak.

// Reads the request head; false when the peer went away first or it does not
// fit the buffer.
bool readRequestHead(int fd) {
  char head[16 * 1024];
  std::size_t used = 0;
  while (!memmem(head, used, "\r\n\r\n", 4)) {
    if (used == sizeof head) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = recv(fd, head + used, sizeof head - used, 0);
    if (n <= 0) return false;
    used += static_cast<std::size_t>(n);
  }
  return true;
}

// One connection: the request head, the next answer, then the end of it.
void answer(int fd) {
  if (readRequestHead(fd)) {
    // Sent under the lock, straight from the list: an answer is at most a few
    // kilobytes, which the loopback socket's buffer takes at once.
    std::lock_guard<std::mutex> lock(answersMutex);
    if (nextAnswer < answers.size()) {
      const std::string& text = answers[nextAnswer++];
      send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
  }
  // Close only after the client's side is drained, so that it sees the end
  // of the answer rather than a reset.
  shutdown(fd, SHUT_WR);
  char sink[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 200) > 0 && recv(fd, sink, sizeof sink, 0) > 0) {
  }
  close(fd);
}

void* answerThread(void* fd) {
  answer(static_cast<int>(reinterpret_cast<std::intptr_t>(fd)));
  return nullptr;
}

void serve() {
  // pthreads rather than std::thread, whose state lives on the heap until
  // the thread ends.
  pthread_attr_t detached;
  pthread_attr_init(&detached);
  pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    pthread_t thread;
    if (pthread_create(&thread, &detached, answerThread, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd))) != 0)
      close(fd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!onlyLoopback()) {
    std::fprintf(stderr, "http_response_fuzz follows redirects anywhere: run it in a network namespace "
                         "with only the loopback interface (unshare -n, ip link set lo up)\n");
    std::exit(2);
  }
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen on 127.0.0.1");
    std::exit(2);
  }
  port = ntohs(address.sin_port);
  std::thread(serve).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  {
    std::lock_guard<std::mutex> lock(answersMutex);
    answers.clear();
    nextAnswer = 0;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = input.find(kSeparator, start);
      answers.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (end == std::string_view::npos) break;
      start = end + kSeparator.size();
    }
  }

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/repos/dorvak/quorla/releases/latest";
  http::Client client;  // a fresh connection cache per input
  http::GetResult got = client.get(url);
  if (got.error) {
    const std::string& text = got.error->text;
    FUZZ_CHECK(text.rfind("Get \"", 0) == 0, "request error %s", fuzz::hexDump(text).c_str());
    return 0;
  }
  FUZZ_CHECK(got.response, "neither a response nor an error");
  const std::int64_t declared = got.response->declaredLength();
  FUZZ_CHECK(declared >= -1, "declared length %lld", static_cast<long long>(declared));
  std::vector<char> buffer(32 * 1024);
  std::size_t total = 0;
  for (;;) {
    http::ReadResult r = got.response->read(buffer.data(), buffer.size());
    FUZZ_CHECK(r.count <= buffer.size(), "read gave %zu", r.count);
    total += r.count;
    if (r.error || r.count == 0 || total > kBodyLimit) break;
  }
  if (declared >= 0 && total <= kBodyLimit)
    FUZZ_CHECK(static_cast<std::int64_t>(total) <= declared, "body of %zu bytes beyond its length %lld", total,
               static_cast<long long>(declared));
  return 0;
}

// A bus that never answers: a Unix socket that takes every connection and
// then says nothing, named by the session bus's address or the accessibility
// bus's. Whatever the bus does, the updater's window goes on: a failed run's
// dialog comes, and a close during the opening pause ends the run with 0
// before any request.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/program_test.h"
#include "support/updater_target.h"

namespace {

using namespace testing_support;

// Listens on a socket in a folder of its own, accepts and keeps every
// connection open, reads nothing and writes nothing.
class SilentBus {
 public:
  SilentBus() {
    path_ = dir_ / "bus";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0)
      return;
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
          connections_.push_back(connection);
          ++accepted_;
        }
      }
    });
  }
  ~SilentBus() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (int connection : connections_) ::close(connection);
    if (listener_ >= 0) ::close(listener_);
  }
  bool listening() const { return acceptor_.joinable(); }
  std::string address() const { return "unix:path=" + path_; }
  // Connections taken so far.
  int connections() const { return accepted_.load(); }

 private:
  TempDir dir_;
  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> connections_;  // the acceptor's
  std::thread acceptor_;
};

struct HungBus {
  const char* name;
  const char* variable;  // the variable that names the silent bus
};

const HungBus kBuses[] = {
    {"SessionBus", "DBUS_SESSION_BUS_ADDRESS"},
    {"AccessibilityBus", "AT_SPI_BUS_ADDRESS"},
};

void PrintTo(const HungBus& c, std::ostream* out) { *out << c.name; }

class HungBusTest : public ProgramTest, public ::testing::WithParamInterface<HungBus> {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_TRUE(bus_.listening());
  }

  std::unique_ptr<UpdaterSession> run(const std::string& apiBase) {
    // The runtime folder is private and empty: the bus named is the only one.
    return ProgramTest::run(apiBase, {{GetParam().variable, bus_.address()}, {"XDG_RUNTIME_DIR", runtime_.path()}});
  }

  SilentBus bus_;
  TempDir runtime_;
};

TEST_P(HungBusTest, AFailedRunStillShowsItsDialog) {
  auto session = run("http://127.0.0.1:1");
  ASSERT_EQ(session->failure(), "");
  // The dialog comes after the 2 s pause and a refused lookup; libdbus gives
  // up on a silent bus only after 25 s.
  EXPECT_GT(session->waitForDialog(10).width, 0) << session->output();
  session->requestClose();
  EXPECT_EQ(session->exitStatus(5), 0);
  EXPECT_GT(bus_.connections(), 0) << "the updater never tried the bus";
}

TEST_P(HungBusTest, AClosedDuringThePauseEndsAtOnceBeforeAnyRequest) {
  publish(server_, readFile(standInProgram()));
  auto session = run(server_.httpUrl());
  ASSERT_EQ(session->failure(), "");
  session->requestClose();
  EXPECT_EQ(session->exitStatus(5), 0) << session->output();
  EXPECT_TRUE(server_.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Buses, HungBusTest, ::testing::ValuesIn(kBuses),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The stand-in on Windows (tests/fake_app/fake_quorla_win.c): the command
// line, the kernel's names of its standard handles, and a probe for a handle
// that it must not have inherited.
#include <windows.h>

#include <cwchar>
#include <stdexcept>

#include "support/environment.h"
#include "support/stand_in.h"
#include "win_support.h"

namespace testing_support {

void installStandIn(const std::string& path) {
  if (!CopyFileW(winsupport::wide(winsupport::fakeAppPath()).c_str(), winsupport::wide(path).c_str(), FALSE))
    throw std::runtime_error("cannot copy the stand-in to " + path);
}

namespace {

// "NAME MODE" names the null device: \Device\Null on Windows; Wine opens NUL
// as the Unix null device and names it so.
bool isNullDevice(const std::string& name) {
  const std::string wine = "\\dev\\null";
  return name == "\\Device\\Null" ||
         (name.size() > wine.size() && name.compare(name.size() - wine.size(), wine.size(), wine) == 0);
}

}  // namespace

void describeStart(StartRecord& record) {
  auto& entries = record.entries;
  record.commandLine = entries["cmdline"];
  record.argumentCount = entries["argc"];
  record.folder = entries["cwd"];
  for (const char* stream : {"stdin", "stdout", "stderr"}) {
    std::string description = entries[stream];
    const std::size_t blank = description.rfind(' ');
    if (blank != std::string::npos && isNullDevice(description.substr(0, blank)))
      description = "null" + description.substr(blank);
    record.streams.push_back(description);
  }
  record.otherHandles = entries["probe"] == "inherited";
  record.mark = entries["mark"];
}

// An inheritable named event; QUORLA_TEST_PROBE tells the stand-in its handle
// value and name, so that it can tell whether it got it.
StrayHandle::StrayHandle() {
  const std::wstring name = L"quorla-probe-" + std::to_wstring(GetCurrentProcessId());
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, name.c_str());
  if (!event) throw std::runtime_error("cannot make a stray handle");
  handle_ = static_cast<long long>(reinterpret_cast<ULONG_PTR>(event));
  wchar_t value[32];
  swprintf(value, 32, L"%llx", static_cast<unsigned long long>(handle_));
  setEnvironmentVariable("QUORLA_TEST_PROBE", winsupport::utf8(std::wstring(value) + L":" + name));
}

StrayHandle::~StrayHandle() {
  setEnvironmentVariable("QUORLA_TEST_PROBE", std::nullopt);
  CloseHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(handle_)));
}

}  // namespace testing_support

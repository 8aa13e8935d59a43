// The stand-in on Windows (tests/fake_app/fake_quorla_win.c): its
// installation, and a handle that it must not inherit.
#include <windows.h>

#include <cwchar>
#include <stdexcept>

#include "support/environment.h"
#include "support/stand_in.h"
#include "support/win_support.h"

namespace testing_support {

void installStandIn(const std::string& path) {
  if (!CopyFileW(winsupport::wide(winsupport::fakeAppPath()).c_str(), winsupport::wide(path).c_str(), FALSE))
    throw std::runtime_error("cannot copy the stand-in to " + path);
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

// Ends its process from a second thread while the first one waits, as the
// updater's worker does beside the UI thread:
//   launch_helper launch     launchApp("./Quorla.exe")
//   launch_helper exit N     sys::exitProcess(N)
// If the end ran clean-up (destructors, atexit handlers), cleanup-ran.txt
// appears in the working directory.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "system/system.h"
#include "updater/installer.h"

namespace {

void markCleanup() {
  HANDLE file = CreateFileW(L"cleanup-ran.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

struct CleanupWitness {
  ~CleanupWitness() { markCleanup(); }
};

CleanupWitness witness;

}  // namespace

int main(int argc, char** argv) {
  std::atexit(markCleanup);
  if (argc < 2) return 100;
  const bool launch = std::strcmp(argv[1], "launch") == 0;
  const int status = argc > 2 ? std::atoi(argv[2]) : 0;
  std::thread([launch, status] {
    if (launch) launchApp("./Quorla.exe");
    sys::exitProcess(status);
  }).detach();
  Sleep(INFINITE);
  return 101;
}

/*
 * Windows answers to the platform questions, where a reason's text is the system's message for its
 * code and a mapped file is cut only under Wine, through the host's truncate.
 */
#include "support/platform.h"
#include "support/win_support.h"

namespace testing_support {

bool onWindows() { return true; }

long codeOf(const Reason& reason) { return reason.windowsCode; }

std::string textOf(const Reason& reason) {
  return winsupport::systemMessage(static_cast<DWORD>(reason.windowsCode));
}

bool cutShortUnderTheMapping(const std::string& path, long size) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  using UnixSpawn = LONG(CDECL*)(char* const argv[], int wait);
  // Both entry points are looked up by name; they are present only under Wine.
  const auto unixFileName = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  const auto unixSpawn = reinterpret_cast<UnixSpawn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "__wine_unix_spawnvp")));
  if (!unixFileName || !unixSpawn) return false;  // not under Wine
  // Wine's host path for the Windows path; null when it has none.
  char* unixPath = unixFileName(winsupport::wide(path).c_str());
  if (!unixPath) return false;
  std::string program = "/usr/bin/truncate", option = "-s", length = std::to_string(size);
  char* const argv[] = {program.data(), option.data(), length.data(), unixPath, nullptr};
  const LONG status = unixSpawn(argv, 1);  // waits for it
  // The host path is freed on the process heap only after the spawn has finished with it.
  HeapFree(GetProcessHeap(), 0, unixPath);
  // True only when truncate exited with 0.
  return status == 0;
}

}  // namespace testing_support

// The release server for a test built for Windows. Under Wine the test starts
// the Linux server itself (Wine runs a Linux program that CreateProcess is
// given), naming its paths as Linux does; on Windows it would be the Python
// found on the PATH. Wine gives no handle that waits for or ends such a
// process, so the server ends once its marker file is gone: at stop(), or
// with the test's folder. Plain HTTP alone: the certificates are made with
// the openssl CLI, which such a test cannot wait for; the TLS cases run in
// the Linux-built suites, against the Windows program as well.
#include <windows.h>

#include <vector>

#include "support/release_server.h"
#include "support/win_support.h"

namespace testing_support {

struct ReleaseServer::ServerProcess {
  std::string marker;  // the server runs while it exists
  HANDLE process = nullptr;
};

namespace {

// How the server names `path`: under Wine its Linux name (Wine's own
// kernel32 export), on Windows the path itself.
std::string serverPath(const std::string& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  const auto toUnix = reinterpret_cast<ToUnix>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!toUnix) return path;
  char* name = toUnix(winsupport::wide(path).c_str());
  if (!name) return path;
  std::string unix = name;
  HeapFree(GetProcessHeap(), 0, name);
  return unix;
}

}  // namespace

std::string ReleaseServer::start(const ReleaseServerOptions& options, const std::string& portsFile) {
  const bool wine = winsupport::runningOnWine();
  const std::string marker = dir_ / "running";
  writeFile(marker, "");
  std::vector<std::string> args = {
      wine ? "/usr/bin/python3" : "python", std::string(QUORLA_SOURCE_DIR) + "/tests/release_server.py",
      "--ports-file", serverPath(portsFile),
      "--log", serverPath(dir_ / "requests.log"),
      "--release-dir", serverPath(releaseDir()),
      "--json-dir", serverPath(jsonDir()),
      "--while-exists", serverPath(marker)};
  if (!options.http2) args.push_back("--no-h2");
  if (!options.assetQuery.empty()) {
    args.push_back("--asset-query");
    args.push_back(options.assetQuery);
  }
  std::string commandLine;
  for (const std::string& arg : args) commandLine += (commandLine.empty() ? "\"" : " \"") + arg + "\"";

  std::wstring line = winsupport::wide(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(wine ? L"Z:\\usr\\bin\\python3" : nullptr, line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
    return "cannot start the release server (" + std::to_string(GetLastError()) + "): " + commandLine;
  if (info.hThread) CloseHandle(info.hThread);
  process_.reset(new ServerProcess{marker, info.hProcess});
  return "";
}

bool ReleaseServer::running() const {
  // Under Wine the handle of a Linux process cannot be waited for: the start's
  // time limit stands for it.
  return process_ && (!process_->process || WaitForSingleObject(process_->process, 0) != WAIT_OBJECT_0);
}

void ReleaseServer::stop() {
  if (!process_) return;
  DeleteFileW(winsupport::wide(process_->marker).c_str());
  if (process_->process) CloseHandle(process_->process);
  process_.reset();
}

}  // namespace testing_support

// The current user's proxy settings (Internet Options) and the answers of a
// setup script or of automatic detection, through WinHTTP.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

#include "http/http_platform.h"
#include "system/system_win32.h"

namespace http::platform {

namespace {

// Frees a string that WinHTTP allocated for the caller.
struct GlobalString {
  LPWSTR text = nullptr;
  GlobalString() = default;
  GlobalString(const GlobalString&) = delete;
  GlobalString& operator=(const GlobalString&) = delete;
  ~GlobalString() {
    if (text) GlobalFree(text);
  }
  std::string utf8() const { return text ? sys::win32::narrow(text) : std::string(); }
};

struct SessionCloser {
  void operator()(void* session) const { WinHttpCloseHandle(session); }
};

// One session for the process: WinHTTP keeps what it has learnt of the
// script there.
HINTERNET scriptSession() {
  static const std::unique_ptr<void, SessionCloser> session(
      WinHttpOpen(L"Quorla-Updater", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                  WINHTTP_NO_PROXY_BYPASS, 0));
  return session.get();
}

}  // namespace

SystemProxySettings systemProxySettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  GlobalString script, proxy, bypass;
  script.text = config.lpszAutoConfigUrl;
  proxy.text = config.lpszProxy;
  bypass.text = config.lpszProxyBypass;
  return {config.fAutoDetect != FALSE, script.utf8(), proxy.utf8(), bypass.utf8()};
}

ScriptAnswer proxyFromScript(const std::string& url, const SystemProxySettings& settings) {
  HINTERNET session = scriptSession();
  if (!session) return {};
  const std::wstring scriptUrl = sys::win32::widen(settings.scriptUrl);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!scriptUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = scriptUrl.c_str();
  }
  const std::wstring wideUrl = sys::win32::widen(url);
  WINHTTP_PROXY_INFO info{};
  // The user's logon is offered only to a script server that asks for it.
  BOOL found = WinHttpGetProxyForUrl(session, wideUrl.c_str(), &options, &info);
  if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    found = WinHttpGetProxyForUrl(session, wideUrl.c_str(), &options, &info);
  }
  if (!found) return {};
  GlobalString proxies, bypass;
  proxies.text = info.lpszProxy;
  bypass.text = info.lpszProxyBypass;
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxies.utf8().empty())
    return {ScriptAnswer::Kind::Direct, "", ""};
  return {ScriptAnswer::Kind::Proxy, proxies.utf8(), bypass.utf8()};
}

}  // namespace http::platform

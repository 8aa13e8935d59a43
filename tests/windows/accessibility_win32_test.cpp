// The real quorla-updater.exe as assistive technology reads it: a UI
// Automation client (the COM client, IUIAutomation) and an MSAA client
// (oleacc) in this process read the tree of the updater's window while it
// runs against a small release server on 127.0.0.1, stage by stage, and
// invoke the error dialog's button.
//
// Wine's UI Automation lacks the UIA-to-MSAA bridge and notification events,
// and an MSAA client there sees only the window itself; what Windows alone
// can show is listed in the README.
#include <winsock2.h>
#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.h"
#include "uia_client.h"
#include "win_support.h"

using namespace winsupport;

namespace {

// ---- A release server that holds the download where a test wants it ----------------

// Serves the release lookup, Quorla.exe and its digest. The program's body
// may be shorter than the length announced: the download then stops there
// and the connection stays open until the server ends.
class ReleaseServer {
 public:
  ReleaseServer(std::string program, std::size_t announcedLength, std::string digest)
      : program_(std::move(program)), announced_(announcedLength), digest_(std::move(digest)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~ReleaseServer() {
    closesocket(listener_);
    thread_.join();
    for (SOCKET held : held_) closesocket(held);
    WSACleanup();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      std::string request;
      char chunk[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int got = recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        request.append(chunk, got);
      }
      const std::size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      if (path == "/repos/dorvak/quorla/releases/latest") {
        answer(client, "application/json",
               "{\"assets\":[{\"name\":\"Quorla.exe\",\"browser_download_url\":\"" + base() +
                   "/Quorla.exe\"},{\"name\":\"Quorla.exe.sha256\",\"browser_download_url\":\"" + base() +
                   "/Quorla.exe.sha256\"}]}",
               0);
      } else if (path == "/Quorla.exe") {
        answer(client, "application/octet-stream", program_, announced_);
        if (announced_ > program_.size()) {
          held_.push_back(client);  // the rest never comes
          continue;
        }
      } else if (path == "/Quorla.exe.sha256") {
        answer(client, "text/plain", digest_, 0);
      } else {
        const std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send(client, head.data(), static_cast<int>(head.size()), 0);
      }
      closesocket(client);
    }
  }
  static void answer(SOCKET client, const char* type, const std::string& body, std::size_t announced) {
    const std::string head = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + type +
                             "\r\nContent-Length: " + std::to_string(announced ? announced : body.size()) +
                             "\r\nConnection: close\r\n\r\n";
    send(client, head.data(), static_cast<int>(head.size()), 0);
    send(client, body.data(), static_cast<int>(body.size()), 0);
  }

  std::string program_;
  std::size_t announced_;
  std::string digest_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::vector<SOCKET> held_;
  std::thread thread_;
};

// ---- The updater ----------------------------------------------------------------------

std::string updaterPath() {
  std::string path = QUORLA_UPDATER_EXE;
  // Built on Linux, run by Wine: the build's path is on Wine's Z: drive.
  if (!path.empty() && path[0] == '/') {
    for (char& c : path)
      if (c == '/') c = '\\';
    path = "Z:" + path;
  }
  return path;
}

struct WindowSearch {
  DWORD process;
  HWND found;
};

BOOL CALLBACK findUpdaterWindow(HWND window, LPARAM data) {
  auto* find = reinterpret_cast<WindowSearch*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  if (process == find->process && std::wstring(title) == L"Quorla Updater" && IsWindowVisible(window)) {
    find->found = window;
    return FALSE;
  }
  return TRUE;
}

// Waits until `ready` holds, for up to `seconds`.
bool waitFor(const std::function<bool()>& ready, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    Sleep(50);
  }
  return ready();
}

// ---- What a UI Automation client reads ------------------------------------------------

template <typename T>
struct Com {
  T* p = nullptr;
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

std::string utf8(const wchar_t* text, UINT length) { return winsupport::utf8(std::wstring(text, length)); }

struct Reading {
  std::string name;
  int controlType = 0;
  double rangeValue = -1;
  bool focusable = false, focused = false;
  std::vector<Reading> children;
};

std::string describe(const Reading& r, int depth = 0) {
  std::string text = std::string(depth * 2, ' ') + std::to_string(r.controlType) + " \"" + r.name.substr(0, 200) +
                     "\"" + (r.rangeValue >= 0 ? " value " + std::to_string(r.rangeValue) : "") + "\n";
  for (const Reading& child : r.children) text += describe(child, depth + 1);
  return text;
}

class UiaClient {
 public:
  UiaClient() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoCreateInstance(uiaclient::kClsidAutomation, nullptr, CLSCTX_INPROC_SERVER, uiaclient::kIidAutomation,
                     reinterpret_cast<void**>(automation_.out()));
    if (automation_) automation_->get_RawViewWalker(walker_.out());
  }
  ~UiaClient() {
    walker_.reset();
    automation_.reset();
    CoUninitialize();
  }
  bool ready() const { return automation_ && walker_; }

  // The window's element and everything below it.
  Reading read(HWND window) {
    Com<uiaclient::IElement> root;
    if (FAILED(automation_->ElementFromHandle(window, root.out())) || !root) return {};
    return read(root.p, 0);
  }

  // Invokes the first button found below the window.
  HRESULT invokeButton(HWND window) {
    Com<uiaclient::IElement> root;
    if (FAILED(automation_->ElementFromHandle(window, root.out())) || !root) return E_FAIL;
    Com<uiaclient::IElement> button;
    find(root.p, uiaclient::kButton, button.out(), 0);
    if (!button) return E_FAIL;
    Com<IUnknown> pattern;
    HRESULT result = button->GetCurrentPattern(uiaclient::kInvokePattern, pattern.out());
    if (FAILED(result) || !pattern) return E_NOINTERFACE;
    Com<uiaclient::IInvokePattern> invoke;
    result = pattern->QueryInterface(uiaclient::kIidInvokePattern, reinterpret_cast<void**>(invoke.out()));
    if (FAILED(result)) return result;
    return invoke->Invoke();
  }

 private:
  static VARIANT property(uiaclient::IElement* element, int id) {
    VARIANT value;
    VariantInit(&value);
    element->GetCurrentPropertyValue(id, &value);
    return value;
  }
  static std::string text(uiaclient::IElement* element, int id) {
    VARIANT value = property(element, id);
    std::string result = value.vt == VT_BSTR && value.bstrVal ? utf8(value.bstrVal, SysStringLen(value.bstrVal)) : "";
    VariantClear(&value);
    return result;
  }
  static int number(uiaclient::IElement* element, int id) {
    VARIANT value = property(element, id);
    return value.vt == VT_I4 ? value.lVal : 0;
  }
  static bool flag(uiaclient::IElement* element, int id) {
    VARIANT value = property(element, id);
    return value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE;
  }

  Reading read(uiaclient::IElement* element, int depth) {
    Reading r;
    r.name = text(element, uiaclient::kNameProperty);
    r.controlType = number(element, uiaclient::kControlTypeProperty);
    r.focusable = flag(element, uiaclient::kIsKeyboardFocusableProperty);
    r.focused = flag(element, uiaclient::kHasKeyboardFocusProperty);
    if (r.controlType == uiaclient::kProgressBar) {
      VARIANT value = property(element, uiaclient::kRangeValueValueProperty);
      if (value.vt == VT_R8) r.rangeValue = value.dblVal;
    }
    if (depth > 4) return r;
    uiaclient::IElement* child = nullptr;
    walker_->GetFirstChildElement(element, &child);
    while (child) {
      r.children.push_back(read(child, depth + 1));
      uiaclient::IElement* next = nullptr;
      walker_->GetNextSiblingElement(child, &next);
      child->Release();
      child = next;
    }
    return r;
  }

  void find(uiaclient::IElement* element, int controlType, uiaclient::IElement** found, int depth) {
    if (*found || depth > 4) return;
    uiaclient::IElement* child = nullptr;
    walker_->GetFirstChildElement(element, &child);
    while (child && !*found) {
      if (number(child, uiaclient::kControlTypeProperty) == controlType) {
        *found = child;
        return;
      }
      find(child, controlType, found, depth + 1);
      uiaclient::IElement* next = nullptr;
      walker_->GetNextSiblingElement(child, &next);
      child->Release();
      child = next;
    }
    if (child) child->Release();
  }

  Com<uiaclient::IAutomation> automation_;
  Com<uiaclient::ITreeWalker> walker_;
};

// ---- What an MSAA client reads ---------------------------------------------------------

struct MsaaReading {
  bool reached = false;
  std::string name;
  long role = 0;
  long children = 0;
};

MsaaReading readMsaa(HWND window) {
  MsaaReading r;
  Com<IAccessible> client;
  if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                        reinterpret_cast<void**>(client.out()))) ||
      !client)
    return r;
  r.reached = true;
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr;
  if (SUCCEEDED(client->get_accName(self, &name)) && name) r.name = utf8(name, SysStringLen(name));
  SysFreeString(name);
  VARIANT role;
  VariantInit(&role);
  if (SUCCEEDED(client->get_accRole(self, &role)) && role.vt == VT_I4) r.role = role.lVal;
  client->get_accChildCount(&r.children);
  return r;
}

// ---- The fixture ------------------------------------------------------------------------

class UpdaterUnderClients : public testing::Test {
 protected:
  void start(const ReleaseServer& server) {
    env_.set("QUORLA_API_BASE_URL", server.base());
    env_.clearProxies();
    writeFile(dir_ / "Quorla.exe", "the old program");
    child_ = std::make_unique<Child>(updaterPath(), "quorla-updater.exe", dir_.path());
    ASSERT_TRUE(child_->started()) << updaterPath();
    WindowSearch find{child_->processId(), nullptr};
    ASSERT_TRUE(waitFor(
        [&] {
          EnumWindows(findUpdaterWindow, reinterpret_cast<LPARAM>(&find));
          return find.found != nullptr;
        },
        30))
        << "no updater window";
    window_ = find.found;
  }

  // Reads until the tree shows what `ready` waits for, or gives the last reading.
  Reading readUntil(const std::function<bool(const Reading&)>& ready, double seconds) {
    Reading last;
    waitFor(
        [&] {
          last = client_.read(window_);
          return ready(last);
        },
        seconds);
    return last;
  }

  testing_support::ScopedEnvironment env_;
  TempDir dir_;
  std::unique_ptr<Child> child_;
  HWND window_ = nullptr;
  UiaClient client_;
};

const Reading* childOf(const Reading& parent, int controlType) {
  for (const Reading& child : parent.children)
    if (child.controlType == controlType) return &child;
  return nullptr;
}

bool statusIs(const Reading& r, const std::string& status) {
  const Reading* text = childOf(r, uiaclient::kText);
  return text && text->name == status;
}

}  // namespace

// The stages as a client reads them: the window, its status text and the
// bar with the percentage that it shows, in the pause and in the middle of a
// download (570 of 1000 bytes: 57).
TEST_F(UpdaterUnderClients, TheTreeFollowsTheStages) {
  ASSERT_TRUE(client_.ready()) << "no UI Automation client (CUIAutomation)";
  ReleaseServer server(std::string(570, 'x'), 1000, "");
  start(server);

  struct Stage {
    const char* status;
    double percent;
  } stages[] = {
      {"Preparing for update...", 0},
      {"Downloading update...", 57},
  };
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.status);
    const Reading r = readUntil(
        [&](const Reading& r) {
          const Reading* bar = childOf(r, uiaclient::kProgressBar);
          return statusIs(r, stage.status) && bar && bar->rangeValue == stage.percent;
        },
        20);
    EXPECT_EQ(r.name, "Quorla Updater") << describe(r);
    EXPECT_EQ(r.controlType, uiaclient::kWindow) << describe(r);
    ASSERT_EQ(r.children.size(), 2u) << describe(r);
    EXPECT_EQ(r.children[0].controlType, uiaclient::kText) << describe(r);
    EXPECT_EQ(r.children[0].name, stage.status) << describe(r);
    EXPECT_EQ(r.children[1].controlType, uiaclient::kProgressBar) << describe(r);
    EXPECT_EQ(r.children[1].rangeValue, stage.percent) << describe(r);
  }
}

// A failed check: the dialog named with its heading holds the whole message
// (here far longer than the panel shows) and the button, focusable and not
// focused; invoking the button is the dismissal, and the updater exits with
// status 1.
TEST_F(UpdaterUnderClients, TheDialogHoldsTheWholeMessageAndItsButtonDismissesIt) {
  ASSERT_TRUE(client_.ready()) << "no UI Automation client (CUIAutomation)";
  std::string digest;
  for (int line = 0; line < 200; ++line) digest += "line " + std::to_string(line) + " of a digest file that is no digest ";
  digest += "THE END";
  ReleaseServer server("the new program", 0, digest);
  start(server);

  const Reading r = readUntil([](const Reading& r) { return childOf(r, uiaclient::kWindow) != nullptr; }, 30);
  const Reading* dialog = childOf(r, uiaclient::kWindow);
  ASSERT_NE(dialog, nullptr) << describe(r);
  EXPECT_TRUE(statusIs(r, "Checking integrity...")) << describe(r);
  EXPECT_EQ(childOf(r, uiaclient::kProgressBar)->rangeValue, 100) << describe(r);
  EXPECT_EQ(dialog->name, "Error") << describe(r);
  ASSERT_EQ(dialog->children.size(), 2u) << describe(r);
  const Reading& message = dialog->children[0];
  const Reading& button = dialog->children[1];
  EXPECT_EQ(message.controlType, uiaclient::kText);
  EXPECT_EQ(message.name.rfind("Хеш не совпал. Ожидали: line 0 of", 0), 0u) << message.name.substr(0, 200);
  EXPECT_NE(message.name.find(digest), std::string::npos) << "the message is not whole";
  EXPECT_EQ(button.controlType, uiaclient::kButton);
  EXPECT_EQ(button.name, "OK");
  EXPECT_TRUE(button.focusable);
  EXPECT_FALSE(button.focused) << "nothing has the focus until Tab";

  EXPECT_EQ(client_.invokeButton(window_), S_OK);
  EXPECT_EQ(child_->wait(20), 1);
}

// An MSAA client reaches the window's client area. On Windows it is UI
// Automation's bridge to the same elements (the window's name and its
// children); Wine has no such bridge and gives its standard client object.
TEST_F(UpdaterUnderClients, AnMsaaClientReachesTheWindow) {
  ReleaseServer server(std::string(570, 'x'), 1000, "");
  start(server);
  ASSERT_TRUE(waitFor([&] { return statusIs(client_.read(window_), "Downloading update..."); }, 20));
  const MsaaReading msaa = readMsaa(window_);
  ASSERT_TRUE(msaa.reached);
  EXPECT_EQ(msaa.name, "Quorla Updater");
  std::cout << "MSAA: role " << msaa.role << ", " << msaa.children << " children\n";
}

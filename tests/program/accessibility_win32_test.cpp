// The real quorla-updater.exe as assistive technology reads it: a UI
// Automation client (UI Automation's node functions) and an MSAA client
// (oleacc) in this process read the tree of the updater's window while it
// runs against the local release server (support/program_test.h), stage by
// stage, and invoke the error dialog's button.
//
// Wine's UI Automation lacks the UIA-to-MSAA bridge and notification events,
// and an MSAA client there sees only the window itself; what Windows alone
// can show is listed in the README.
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

#include "support/program_test.h"
#include "support/uia_client.h"
#include "support/win_support.h"

using namespace testing_support;
using namespace winsupport;

namespace {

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

// A rectangle on screen, as UI Automation gives it.
struct ScreenRect {
  double left = 0, top = 0, width = 0, height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool within(const ScreenRect& outer) const {
    return left >= outer.left && top >= outer.top && right() <= outer.right() && bottom() <= outer.bottom();
  }
};

struct Reading {
  std::string name;
  int controlType = 0;
  ScreenRect bounds;
  double rangeValue = -1;  // -1: none read (Wine has no RangeValue properties)
  std::string value;
  bool focusable = false, focused = false;
  std::vector<Reading> children;
};

std::string describe(const Reading& r, int depth = 0) {
  std::string text = std::string(depth * 2, ' ') + std::to_string(r.controlType) + " \"" + r.name.substr(0, 200) +
                     "\" at " + std::to_string(r.bounds.left) + "," + std::to_string(r.bounds.top) + " " +
                     std::to_string(r.bounds.width) + "x" + std::to_string(r.bounds.height) +
                     (r.rangeValue >= 0 ? " range " + std::to_string(r.rangeValue) : "") +
                     (r.value.empty() ? "" : " value " + r.value) + "\n";
  for (const Reading& child : r.children) text += describe(child, depth + 1);
  return text;
}

// UI Automation's client functions (the "node" API of uiautomationcore.dll),
// which Wine has as well; Wine has no COM client (CUIAutomation), and its
// InvokePattern_Invoke is a stub.
class UiaClient {
 public:
  using Node = void*;
  UiaClient() {
    library_ = LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library_) return;
    load("UiaNodeFromHandle", nodeFromHandle_);
    load("UiaGetPropertyValue", getPropertyValue_);
    load("UiaNavigate", navigate_);
    load("UiaNodeRelease", nodeRelease_);
    load("UiaHUiaNodeFromVariant", nodeFromVariant_);
    load("UiaGetPatternProvider", getPatternProvider_);
    load("UiaPatternRelease", patternRelease_);
    load("InvokePattern_Invoke", invoke_);
  }
  ~UiaClient() {
    if (library_) FreeLibrary(library_);
  }
  bool ready() const {
    return nodeFromHandle_ && getPropertyValue_ && navigate_ && nodeRelease_ && nodeFromVariant_;
  }

  // Under Wine the nodes are kept until the client ends: Wine 8's COM may
  // deadlock the release of a remote provider's last reference, the client
  // waiting in RemRelease while the provider's side, unregistering the
  // stub's interface, waits for that very call to end.
  void release(Node node) {
    if (!runningOnWine()) nodeRelease_(node);
  }

  // The window's element and everything below it.
  Reading read(HWND window) {
    Node root = nullptr;
    if (!ready() || FAILED(nodeFromHandle_(window, &root)) || !root) return {};
    Reading r = read(root, 0);
    release(root);
    return r;
  }

  // Invokes the first button found below the window.
  HRESULT invokeButton(HWND window) {
    Node root = nullptr;
    if (!ready() || !getPropertyValue_ || !invoke_ || FAILED(nodeFromHandle_(window, &root)) || !root) return E_FAIL;
    Node button = find(root, uiaclient::kButton, 0);
    release(root);
    if (!button) return E_FAIL;
    void* pattern = nullptr;
    HRESULT result = getPatternProvider_(button, uiaclient::kInvokePattern, &pattern);
    if (SUCCEEDED(result) && pattern) {
      result = invoke_(pattern);
      patternRelease_(pattern);
    } else if (SUCCEEDED(result)) {
      result = E_NOINTERFACE;
    }
    release(button);
    return result;
  }

 private:
  template <typename F>
  void load(const char* name, F*& function) {
    function = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(library_, name)));
  }

  VARIANT property(Node node, int id) {
    VARIANT value;
    VariantInit(&value);
    getPropertyValue_(node, id, &value);
    return value;
  }
  std::string text(Node node, int id) {
    VARIANT value = property(node, id);
    std::string result = value.vt == VT_BSTR && value.bstrVal ? utf8(value.bstrVal, SysStringLen(value.bstrVal)) : "";
    VariantClear(&value);
    return result;
  }
  int number(Node node, int id) {
    VARIANT value = property(node, id);
    const int result = value.vt == VT_I4 ? value.lVal : 0;
    VariantClear(&value);
    return result;
  }
  ScreenRect rect(Node node, int id) {
    VARIANT value = property(node, id);
    ScreenRect result;
    if (value.vt == (VT_ARRAY | VT_R8) && value.parray && value.parray->rgsabound[0].cElements == 4) {
      const double* numbers = static_cast<const double*>(value.parray->pvData);
      result = ScreenRect{numbers[0], numbers[1], numbers[2], numbers[3]};
    }
    VariantClear(&value);
    return result;
  }
  bool flag(Node node, int id) {
    VARIANT value = property(node, id);
    const bool result = value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE;
    VariantClear(&value);
    return result;
  }

  // The node in a direction from `node` in the raw view, or null.
  Node step(Node node, int direction) {
    struct Condition {
      int type;  // ConditionType_True
    } all{0};
    struct CacheRequest {
      Condition* view;
      int scope;  // TreeScope_Element
      int* properties;
      int propertyCount;
      int* patterns;
      int patternCount;
      int mode;  // AutomationElementMode_Full
    } request{&all, 1, nullptr, 0, nullptr, 0, 1};
    SAFEARRAY* data = nullptr;
    BSTR structure = nullptr;
    Node next = nullptr;
    if (SUCCEEDED(navigate_(node, direction, &all, &request, &data, &structure)) && data) {
      LONG index[2] = {0, 0};
      VARIANT element;
      VariantInit(&element);
      if (SUCCEEDED(SafeArrayGetElement(data, index, &element))) nodeFromVariant_(&element, &next);
      VariantClear(&element);
      SafeArrayDestroy(data);
    }
    SysFreeString(structure);
    return next;
  }

  Reading read(Node node, int depth) {
    Reading r;
    r.name = text(node, uiaclient::kNameProperty);
    r.controlType = number(node, uiaclient::kControlTypeProperty);
    r.bounds = rect(node, uiaclient::kBoundingRectangleProperty);
    r.focusable = flag(node, uiaclient::kIsKeyboardFocusableProperty);
    r.focused = flag(node, uiaclient::kHasKeyboardFocusProperty);
    if (r.controlType == uiaclient::kProgressBar) {
      VARIANT value = property(node, uiaclient::kRangeValueValueProperty);
      if (value.vt == VT_R8) r.rangeValue = value.dblVal;
      VariantClear(&value);
      r.value = text(node, uiaclient::kValueValueProperty);
    }
    if (depth > 4) return r;
    for (Node child = step(node, kFirstChild); child;) {
      r.children.push_back(read(child, depth + 1));
      Node next = step(child, kNextSibling);
      release(child);
      child = next;
    }
    return r;
  }

  Node find(Node node, int controlType, int depth) {
    if (depth > 4) return nullptr;
    for (Node child = step(node, kFirstChild); child;) {
      if (number(child, uiaclient::kControlTypeProperty) == controlType) return child;
      if (Node found = find(child, controlType, depth + 1)) {
        release(child);
        return found;
      }
      Node next = step(child, kNextSibling);
      release(child);
      child = next;
    }
    return nullptr;
  }

  static constexpr int kNextSibling = 1, kFirstChild = 3;  // NavigateDirection

  HMODULE library_ = nullptr;
  HRESULT(WINAPI* nodeFromHandle_)(HWND, Node*) = nullptr;
  HRESULT(WINAPI* getPropertyValue_)(Node, int, VARIANT*) = nullptr;
  HRESULT(WINAPI* navigate_)(Node, int, void*, void*, SAFEARRAY**, BSTR*) = nullptr;
  BOOL(WINAPI* nodeRelease_)(Node) = nullptr;
  HRESULT(WINAPI* nodeFromVariant_)(VARIANT*, Node*) = nullptr;
  HRESULT(WINAPI* getPatternProvider_)(Node, int, void**) = nullptr;
  BOOL(WINAPI* patternRelease_)(void*) = nullptr;
  HRESULT(WINAPI* invoke_)(void*) = nullptr;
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
  // IAccessible's own identifier: MinGW-w64's IID_IAccessible resolves to
  // an import of oleacc.dll instead of the constant.
  const IID accessible = {0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  Com<IAccessible> client;
  if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), accessible,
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

// The program's file is 570 bytes of a declared 1000, and the rest never
// comes: the download stands at 57% for as long as the test reads.
constexpr const char* kProgramHeldAt57 = "?declare=1000&hold=60";

class UpdaterUnderClients : public ProgramTest {
 protected:
  UpdaterUnderClients() : ProgramTest({"the old program"}) {}

  void start(const std::string& apiBase) {
    child_ = run(apiBase);
    ASSERT_NE(child_, nullptr);
  }

  // A release whose program stands at 57% (kProgramHeldAt57); its lookup is
  // answered once the test writes the file `until` (none: at once).
  std::string releaseHeldAt57(const std::string& until = "") {
    publish(server_, std::string(570, 'x'), "");
    publishAddresses(server_, {server_.httpUrl(std::string("/download/Quorla.exe") + kProgramHeldAt57),
                               server_.httpUrl("/download/Quorla.exe.sha256")});
    return server_.httpUrl(until.empty() ? "/json/release?rest=" : "/json/release?until=" + until + "&rest=");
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

  std::unique_ptr<Child> child_;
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
// bar with the percentage that it shows, while the lookup waits for its
// answer and in the middle of a download (570 of 1000 bytes: 57%). The bar's
// RangeValue is read where the system has it (Windows), its text everywhere.
TEST_F(UpdaterUnderClients, TheTreeFollowsTheStages) {
  ASSERT_TRUE(client_.ready()) << "no UI Automation client functions";
  start(releaseHeldAt57("lookup"));

  struct Stage {
    const char* status;
    double percent;
    const char* text;
  } stages[] = {
      {"Checking the release on GitHub...", 0, "0%"},
      {"Downloading update...", 57, "57%"},
  };
  for (const Stage& stage : stages) {
    SCOPED_TRACE(stage.status);
    const Reading r = readUntil(
        [&](const Reading& r) {
          const Reading* bar = childOf(r, uiaclient::kProgressBar);
          return statusIs(r, stage.status) && bar && (runningOnWine() || bar->value == stage.text);
        },
        30);
    EXPECT_EQ(r.name, "Quorla Updater") << describe(r);
    EXPECT_EQ(r.controlType, uiaclient::kWindow) << describe(r);
    ASSERT_EQ(r.children.size(), 2u) << describe(r);
    EXPECT_EQ(r.children[0].controlType, uiaclient::kText) << describe(r);
    EXPECT_EQ(r.children[0].name, stage.status) << describe(r);
    EXPECT_EQ(r.children[1].controlType, uiaclient::kProgressBar) << describe(r);
    if (!runningOnWine()) {
      EXPECT_EQ(r.children[1].value, stage.text) << describe(r);
      EXPECT_EQ(r.children[1].rangeValue, stage.percent) << describe(r);
    }
    writeFile(server_.jsonDir() + "/lookup", "");  // the lookup's answer goes
  }
}

// A failed check: the dialog named with its heading holds the whole message
// (here far longer than the panel shows) and the button, focusable and not
// focused; invoking the button is the dismissal, and the updater exits with
// status 1.
TEST_F(UpdaterUnderClients, TheDialogHoldsTheWholeMessageAndItsButtonDismissesIt) {
  ASSERT_TRUE(client_.ready()) << "no UI Automation client functions";
  std::string digest;
  for (int line = 0; line < 200; ++line) digest += "line " + std::to_string(line) + " of a digest file that is no digest ";
  digest += "THE END";
  publish(server_, "the new program", digest);
  start(server_.httpUrl());

  readUntil([](const Reading& r) { return childOf(r, uiaclient::kWindow) != nullptr; }, 30);
  // A reading walks the tree one property at a time, so the one that first
  // found the dialog may hold a status read long before it. Once the dialog
  // is up nothing changes until it is dismissed: read the whole tree again.
  const Reading r = client_.read(window_);
  const Reading* dialog = childOf(r, uiaclient::kWindow);
  ASSERT_NE(dialog, nullptr) << describe(r);
  EXPECT_TRUE(statusIs(r, "Checking integrity...")) << describe(r);
  if (!runningOnWine()) EXPECT_EQ(childOf(r, uiaclient::kProgressBar)->value, "100%") << describe(r);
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

  // Wine's InvokePattern_Invoke is a stub that would end this program.
  if (runningOnWine()) return;
  EXPECT_EQ(client_.invokeButton(window_), S_OK);
  EXPECT_EQ(child_->wait(20), 1);
}

// Each element is where it is drawn, inside the window's client area on
// screen: the status line above the bar, the dialog's panel over them, and
// in the panel the message above the button, which is no bigger than a
// button. Wine 8's client gives no BoundingRectangle (not even the
// window's): there uia_provider_win32_test reads the provider's own answers.
TEST_F(UpdaterUnderClients, EachElementHasItsOwnPlaceOnScreen) {
  ASSERT_TRUE(client_.ready()) << "no UI Automation client functions";
  if (runningOnWine()) GTEST_SKIP() << "Wine's UI Automation client gives no BoundingRectangle";
  publish(server_, "the new program", std::string(64, '0'));
  start(server_.httpUrl());
  readUntil([](const Reading& r) { return childOf(r, uiaclient::kWindow) != nullptr; }, 30);
  const Reading r = client_.read(window_);
  ASSERT_EQ(r.children.size(), 3u) << describe(r);
  RECT clientRect{};
  GetClientRect(window_, &clientRect);
  MapWindowPoints(window_, nullptr, reinterpret_cast<POINT*>(&clientRect), 2);
  const ScreenRect client{double(clientRect.left), double(clientRect.top), double(clientRect.right - clientRect.left),
                          double(clientRect.bottom - clientRect.top)};

  const ScreenRect& status = r.children[0].bounds;
  const ScreenRect& bar = r.children[1].bounds;
  const Reading& dialog = r.children[2];
  ASSERT_EQ(dialog.children.size(), 2u) << describe(r);
  const ScreenRect& message = dialog.children[0].bounds;
  const ScreenRect& button = dialog.children[1].bounds;
  for (const ScreenRect* part : {&status, &bar, &dialog.bounds, &message, &button}) {
    EXPECT_FALSE(part->empty()) << describe(r);
    EXPECT_TRUE(part->within(client)) << describe(r);
  }
  EXPECT_LE(status.bottom(), bar.top) << describe(r);
  EXPECT_TRUE(message.within(dialog.bounds)) << describe(r);
  EXPECT_TRUE(button.within(dialog.bounds)) << describe(r);
  EXPECT_LE(message.bottom(), button.top) << describe(r);
  EXPECT_LT(button.width, dialog.bounds.width / 2) << describe(r);
  EXPECT_LT(button.height, dialog.bounds.height / 2) << describe(r);
  // The panel is centred in the window.
  EXPECT_NEAR(dialog.bounds.left + dialog.bounds.width / 2, client.left + client.width / 2, 1) << describe(r);
}

// An MSAA client reaches the window's client area. On Windows it is UI
// Automation's bridge to the same elements (the window's name and its
// children); Wine has no such bridge and gives its standard client object.
TEST_F(UpdaterUnderClients, AnMsaaClientReachesTheWindow) {
  ASSERT_TRUE(client_.ready()) << "no UI Automation client functions";
  start(releaseHeldAt57());
  ASSERT_TRUE(waitFor([&] { return statusIs(client_.read(window_), "Downloading update..."); }, 20));
  const MsaaReading msaa = readMsaa(window_);
  ASSERT_TRUE(msaa.reached);
  EXPECT_EQ(msaa.name, "Quorla Updater");
  std::cout << "MSAA: role " << msaa.role << ", " << msaa.children << " children\n";
}

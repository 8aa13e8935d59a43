// The accessibility tree offered to UI Automation: the window's element is a
// fragment root holding an element for each part of the tree
// (uia_element_win32.cpp), and the tree's events are raised as UI Automation
// events (uia_events_win32.cpp). MSAA clients reach the same elements through
// UI Automation's own bridge.
//
// uiautomationcore.dll is loaded from the system folder when the window is
// on screen, never from the application's folder (which may hold anything),
// and only the functions this system has are used.
#include <windows.h>
#include <ole2.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include "gui/accessibility/accessibility.h"
#include "gui/accessibility/accessibility_win32.h"
#include "gui/accessibility/uia_element_win32.h"
#include "gui/accessibility/uia_events_win32.h"
#include "gui/accessibility/uia_win32.h"

namespace gui::platform {

namespace {

struct Provider {
  uia::Functions uia;
  HMODULE library = nullptr;
  IRawElementProviderSimple* root = nullptr;  // UI thread
  UiaTold told;
};

Provider& provider() {
  static Provider p;
  return p;
}

template <typename F>
void load(HMODULE library, const char* name, F*& function) {
  function = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

bool loadFunctions(Provider& p) {
  p.library = LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!p.library) return false;
  uia::Functions& f = p.uia;
  load(p.library, "UiaReturnRawElementProvider", f.returnRawElementProvider);
  load(p.library, "UiaHostProviderFromHwnd", f.hostProviderFromHwnd);
  load(p.library, "UiaRaiseAutomationEvent", f.raiseAutomationEvent);
  load(p.library, "UiaRaiseAutomationPropertyChangedEvent", f.raisePropertyChangedEvent);
  load(p.library, "UiaRaiseStructureChangedEvent", f.raiseStructureChangedEvent);
  load(p.library, "UiaClientsAreListening", f.clientsAreListening);
  load(p.library, "UiaDisconnectProvider", f.disconnectProvider);
  load(p.library, "UiaRaiseNotificationEvent", f.raiseNotificationEvent);
  return f.returnRawElementProvider && f.hostProviderFromHwnd && f.raiseAutomationEvent &&
         f.raisePropertyChangedEvent && f.raiseStructureChangedEvent && f.clientsAreListening;
}

void remember(UiaTold& told, const AccessibleTree& tree) {
  told.status = tree.status;
  told.progress = tree.progress;
}

}  // namespace

void accessibilityStart(GLFWwindow* window) {
  Provider& p = provider();
  if (p.root) return;
  const HWND handle = glfwGetWin32Window(window);
  if (!handle || !loadFunctions(p)) return;  // the tree stays unoffered; the window works as before
  remember(p.told, accessibleTree());
  p.root = makeUiaElement(UiaPart::Window);
  UiaHost& host = uiaHost();
  host.hostProviderFromHwnd = p.uia.hostProviderFromHwnd;
  host.window = handle;
  if (p.uia.clientsAreListening()) raiseUiaWindowOpened(p.uia, p.root);
}

void accessibilityChanged(const AccessibleTree& tree, AccessibleEvent event) {
  Provider& p = provider();
  if (!p.root) return;
  if (p.uia.clientsAreListening()) raiseUiaEvents(p.uia, p.root, tree, event, p.told);
  remember(p.told, tree);
}

void accessibilityStop() {
  Provider& p = provider();
  if (!p.root) return;
  const HWND window = uiaHost().window.exchange(nullptr);
  // Clients let go of the window's elements: UI Automation hears that the
  // window has no provider any more.
  p.uia.returnRawElementProvider(window, 0, 0, nullptr);
  if (p.uia.disconnectProvider) p.uia.disconnectProvider(p.root);
  p.root->Release();
  p.root = nullptr;
}

bool answerGetObject(HWND window, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  Provider& p = provider();
  if (!p.root || window != uiaHost().window.load()) return false;
  const LONG object = static_cast<LONG>(lParam);
  if (object == uia::kRootObjectId) {
    *result = p.uia.returnRawElementProvider(window, wParam, lParam, p.root);
    return true;
  }
  if (object == OBJID_CLIENT) {
    // Windows answers MSAA's request for the client area with its bridge to
    // the same elements; a system without one leaves it to the window.
    const LRESULT bridged = p.uia.returnRawElementProvider(window, wParam, lParam, p.root);
    if (bridged == 0) return false;
    *result = bridged;
    return true;
  }
  return false;
}

// UI Automation clients do not take the window's keys.
bool accessibilityKey(const AccessibleKey&) { return false; }

}  // namespace gui::platform

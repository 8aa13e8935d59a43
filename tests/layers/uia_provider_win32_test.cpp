// The window's UI Automation provider in this process, where Wine 8 cannot
// show it across processes: its elements' places on screen and their keyboard
// focus (Wine's client gives no BoundingRectangle), and what it raises for
// each change of the accessibility tree, as Narrator and NVDA receive it on
// Windows. Wine's uiautomationcore.dll raises nothing (its UiaRaise*
// functions are stubs and it has no UiaRaiseNotificationEvent), so the
// provider's events are taken here by functions that record them, in its
// place, and the elements they name are the provider's own. A program of its
// own: the window's event loop runs once per process.
#include <windows.h>
#include <oleauto.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/accessibility/accessibility.h"
#include "gui/gui.h"
#include "gui/gui_internal.h"
#include "gui/accessibility/uia_element_win32.h"
#include "gui/accessibility/uia_events_win32.h"
#include "gui/accessibility/uia_win32.h"
#include "support/ui_steps.h"
#include "support/win_support.h"

using gui::AccessibleEvent;
using gui::AccessibleTree;
using gui::platform::UiaPart;

namespace {

// What was raised, one line each: "<what> <element> <details>".
std::vector<std::string>& raised() {
  static std::vector<std::string> lines;
  return lines;
}

// The element an event names: the window's (no runtime id of its own) or a
// part's, by the id the provider appends.
std::string elementName(IRawElementProviderSimple* element) {
  IRawElementProviderFragment* fragment = nullptr;
  const IID fragmentId = gui::uia::kIidRawElementProviderFragment;
  if (FAILED(element->QueryInterface(fragmentId, reinterpret_cast<void**>(&fragment))) || !fragment) return "?";
  SAFEARRAY* id = nullptr;
  fragment->GetRuntimeId(&id);
  fragment->Release();
  if (!id) return "window";
  LONG index = 1;
  int part = -1;
  SafeArrayGetElement(id, &index, &part);
  SafeArrayDestroy(id);
  static const char* const names[] = {"window", "status", "bar", "dialog", "message", "button"};
  return part >= 0 && part < 6 ? names[part] : "?";
}

std::string text(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR:
      return "'" + winsupport::utf8(std::wstring(value.bstrVal, SysStringLen(value.bstrVal))) + "'";
    case VT_BOOL:
      return value.boolVal == VARIANT_TRUE ? "true" : "false";
    case VT_R8:
      return std::to_string(static_cast<int>(value.dblVal));
    default:
      return "vt" + std::to_string(value.vt);
  }
}

// One element of the provider, as a client holds it.
struct Element {
  explicit Element(UiaPart part) {
    IRawElementProviderSimple* simple = gui::platform::makeUiaElement(part);
    simple->QueryInterface(gui::uia::kIidRawElementProviderFragment, reinterpret_cast<void**>(&fragment));
    simple->Release();
  }
  ~Element() {
    if (fragment) fragment->Release();
  }
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  UiaRect bounds() const {
    UiaRect rect{};
    fragment->get_BoundingRectangle(&rect);
    return rect;
  }
  bool hasFocus() const {
    IRawElementProviderSimple* simple = nullptr;
    fragment->QueryInterface(gui::uia::kIidRawElementProviderSimple, reinterpret_cast<void**>(&simple));
    VARIANT value;
    VariantInit(&value);
    simple->GetPropertyValue(gui::uia::kHasKeyboardFocusProperty, &value);
    simple->Release();
    return value.vt == VT_BOOL && value.boolVal == VARIANT_TRUE;
  }
  IRawElementProviderFragment* fragment = nullptr;
};

bool within(const UiaRect& inner, const UiaRect& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.left + inner.width <= outer.left + outer.width &&
         inner.top + inner.height <= outer.top + outer.height;
}

std::string describe(const UiaRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

std::string eventName(EVENTID id) {
  switch (id) {
    case gui::uia::kAutomationFocusChangedEvent: return "focus";
    case gui::uia::kWindowOpenedEvent: return "window-opened";
    case gui::uia::kSystemAlertEvent: return "alert";
    case gui::uia::kLiveRegionChangedEvent: return "live-region";
    default: return std::to_string(id);
  }
}

std::string propertyName(PROPERTYID id) {
  switch (id) {
    case gui::uia::kNameProperty: return "name";
    case gui::uia::kHasKeyboardFocusProperty: return "has-focus";
    case gui::uia::kValueValueProperty: return "value";
    case gui::uia::kRangeValueValueProperty: return "range-value";
    default: return std::to_string(id);
  }
}

HRESULT WINAPI recordEvent(IRawElementProviderSimple* element, EVENTID id) {
  raised().push_back(eventName(id) + " " + elementName(element));
  return S_OK;
}

HRESULT WINAPI recordProperty(IRawElementProviderSimple* element, PROPERTYID id, VARIANT before, VARIANT after) {
  raised().push_back(propertyName(id) + " " + elementName(element) + " " + text(before) + " -> " + text(after));
  return S_OK;
}

HRESULT WINAPI recordStructure(IRawElementProviderSimple* element, int change, int* id, int length) {
  std::string line = std::string(change == gui::uia::kStructureChildAdded ? "child-added " : "child-removed ") +
                     elementName(element);
  for (int i = 0; i < length; ++i) line += " " + std::to_string(id[i]);
  raised().push_back(line);
  return S_OK;
}

HRESULT WINAPI recordNotification(IRawElementProviderSimple* element, int, int, BSTR text, BSTR) {
  raised().push_back("notification " + elementName(element) + " '" +
                     winsupport::utf8(std::wstring(text, SysStringLen(text))) + "'");
  return S_OK;
}

gui::uia::Functions recorder(bool notifications) {
  gui::uia::Functions f;
  f.raiseAutomationEvent = recordEvent;
  f.raisePropertyChangedEvent = recordProperty;
  f.raiseStructureChangedEvent = recordStructure;
  if (notifications) f.raiseNotificationEvent = recordNotification;
  return f;
}

AccessibleTree runningTree(bool active) {
  AccessibleTree tree;
  tree.windowName = "Quorla Updater";
  tree.status = "Downloading update...";
  tree.progress = 57;
  tree.active = active;
  return tree;
}

AccessibleTree dialogTree(bool active, bool buttonFocused) {
  AccessibleTree tree = runningTree(active);
  tree.dialog = gui::AccessibleDialog{};
  tree.dialog->heading = "Error";
  tree.dialog->message = std::make_shared<const std::string>("Files not found in GitHub Release");
  tree.dialog->button.name = "OK";
  tree.dialog->button.focused = buttonFocused;
  return tree;
}

}  // namespace

// Each change of the tree, and what a reader is told of it. The status is
// a notification where the system has UiaRaiseNotificationEvent (Windows 10
// 1709 and later), else a live region's change; the dialog is an alert with
// its message as a live region; the keyboard focus is told only while the
// window has it, and follows the window's activation.
TEST(UiaEvents, EachChangeRaisesWhatAReaderSpeaks) {
  struct Case {
    const char* name;
    AccessibleTree tree;
    AccessibleEvent event;
    bool notifications;
    std::vector<std::string> expected;
  };
  const gui::platform::UiaTold told{"Checking the release on GitHub...", 12};
  const std::string dialogId = " " + std::to_string(gui::uia::kAppendRuntimeId) + " 3";
  const std::vector<Case> cases = {
      {"status, with notifications", runningTree(true), AccessibleEvent::StatusChanged, true,
       {"name status 'Checking the release on GitHub...' -> 'Downloading update...'",
        "notification status 'Downloading update...'"}},
      {"status, without notifications", runningTree(false), AccessibleEvent::StatusChanged, false,
       {"name status 'Checking the release on GitHub...' -> 'Downloading update...'", "live-region status"}},
      {"progress", runningTree(true), AccessibleEvent::ProgressChanged, true,
       {"range-value bar 12 -> 57", "value bar '12%' -> '57%'"}},
      {"the dialog appears", dialogTree(true, false), AccessibleEvent::DialogShown, true,
       {"child-added dialog" + dialogId, "window-opened dialog", "alert dialog", "live-region message"}},
      {"the dialog appears in a window in the background", dialogTree(false, false), AccessibleEvent::DialogShown,
       false, {"child-added dialog" + dialogId, "window-opened dialog", "alert dialog", "live-region message"}},
      {"Tab reaches the button", dialogTree(true, true), AccessibleEvent::ButtonFocused, true,
       {"has-focus button false -> true", "focus button"}},
      {"the button takes the focus of a window in the background", dialogTree(false, true),
       AccessibleEvent::ButtonFocused, true, {}},
      {"the window is activated", runningTree(true), AccessibleEvent::WindowActivated, true,
       {"has-focus window false -> true"}},
      {"the window is activated with its button focused", dialogTree(true, true), AccessibleEvent::WindowActivated,
       true, {"has-focus button false -> true", "focus button"}},
      {"the window is activated with its dialog up", dialogTree(true, false), AccessibleEvent::WindowActivated, true,
       {"has-focus window false -> true"}},
      {"the window loses the focus", runningTree(false), AccessibleEvent::WindowDeactivated, true,
       {"has-focus window true -> false"}},
      {"the window loses the focus with its button focused", dialogTree(false, true),
       AccessibleEvent::WindowDeactivated, true, {"has-focus button true -> false"}},
      {"the dialog goes", runningTree(true), AccessibleEvent::DialogClosed, true,
       {"child-removed window" + dialogId}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    raised().clear();
    IRawElementProviderSimple* root = gui::platform::makeUiaElement(UiaPart::Window);
    gui::platform::raiseUiaEvents(recorder(c.notifications), root, c.tree, c.event, told);
    root->Release();
    EXPECT_EQ(raised(), c.expected);
  }
}

// The real window with its error dialog: each element's BoundingRectangle is
// its own place, inside the client area on screen (the status line above the
// bar; in the panel, centred, the message above a button no bigger than a
// button), and a point names the innermost element there. The keyboard focus
// follows the window's: Tab gives it to the button, another window takes it
// from every element, and it comes back with the window.
TEST(UiaProvider, EachElementIsWhereItIsDrawnAndHasTheFocusOnlyWithTheWindow) {
  std::string error;
  winsupport::UpdaterWindow updater;
  ASSERT_TRUE(updater.open("Checking integrity...", 1, &error)) << error;
  gui::Window& window = *updater.window;
  auto native = [] { return glfwGetWin32Window(glfwGetCurrentContext()); };
  HWND other = nullptr;
  bool checked = false;
  winsupport::runSteps({
      [&] { gui::showErrorDialog(window, "Files not found in GitHub Release", {}); },
      [&] {
        RECT clientRect{};
        GetClientRect(native(), &clientRect);
        MapWindowPoints(native(), nullptr, reinterpret_cast<POINT*>(&clientRect), 2);
        const UiaRect client{double(clientRect.left), double(clientRect.top), double(clientRect.right - clientRect.left),
                             double(clientRect.bottom - clientRect.top)};
        const UiaRect status = Element(UiaPart::Status).bounds(), barRect = Element(UiaPart::Bar).bounds(),
                      dialog = Element(UiaPart::Dialog).bounds(), message = Element(UiaPart::Message).bounds(),
                      button = Element(UiaPart::Button).bounds();
        const std::string all = "client " + describe(client) + ", status " + describe(status) + ", bar " +
                                describe(barRect) + ", dialog " + describe(dialog) + ", message " +
                                describe(message) + ", button " + describe(button);
        for (const UiaRect* part : {&status, &barRect, &dialog, &message, &button}) {
          EXPECT_GT(part->width, 0) << all;
          EXPECT_GT(part->height, 0) << all;
          EXPECT_TRUE(within(*part, client)) << all;
        }
        EXPECT_LE(status.top + status.height, barRect.top) << all;
        EXPECT_TRUE(within(message, dialog)) << all;
        EXPECT_TRUE(within(button, dialog)) << all;
        EXPECT_LE(message.top + message.height, button.top) << all;
        EXPECT_LT(button.width, dialog.width / 2) << all;
        EXPECT_LT(button.height, dialog.height / 2) << all;
        EXPECT_NEAR(dialog.left + dialog.width / 2, client.left + client.width / 2, 1) << all;
        EXPECT_NEAR(button.left + button.width / 2, client.left + client.width / 2, 1) << all;

        // A point names the innermost element there.
        IRawElementProviderFragmentRoot* root = nullptr;
        IRawElementProviderSimple* rootElement = gui::platform::makeUiaElement(UiaPart::Window);
        rootElement->QueryInterface(gui::uia::kIidRawElementProviderFragmentRoot, reinterpret_cast<void**>(&root));
        rootElement->Release();
        ASSERT_NE(root, nullptr);
        const struct {
          const UiaRect* rect;
          const char* name;
        } points[] = {{&button, "button"}, {&message, "message"}};
        for (const auto& point : points) {
          IRawElementProviderFragment* found = nullptr;
          root->ElementProviderFromPoint(point.rect->left + point.rect->width / 2,
                                         point.rect->top + point.rect->height / 2, &found);
          ASSERT_NE(found, nullptr) << point.name;
          IRawElementProviderSimple* simple = nullptr;
          found->QueryInterface(gui::uia::kIidRawElementProviderSimple, reinterpret_cast<void**>(&simple));
          EXPECT_EQ(elementName(simple), point.name);
          simple->Release();
          found->Release();
        }
        root->Release();

        EXPECT_TRUE(Element(UiaPart::Window).hasFocus()) << "the window has the keyboard focus";
        EXPECT_FALSE(Element(UiaPart::Button).hasFocus()) << "nothing in it has, until Tab";
        gui::dialogKey(window, GLFW_KEY_TAB, GLFW_PRESS);
      },
      [&] {
        EXPECT_TRUE(Element(UiaPart::Button).hasFocus());
        EXPECT_FALSE(Element(UiaPart::Window).hasFocus());
        other = CreateWindowExW(0, L"STATIC", L"another window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetForegroundWindow(other);
        SetFocus(other);
      },
      [&] {
        EXPECT_FALSE(Element(UiaPart::Button).hasFocus()) << "another window has the focus";
        EXPECT_FALSE(Element(UiaPart::Window).hasFocus());
        SetForegroundWindow(native());
        SetFocus(native());
      },
      [&] {
        EXPECT_TRUE(Element(UiaPart::Button).hasFocus()) << "back with the window";
        DestroyWindow(other);
        checked = true;
        gui::closeWindow(window);
      },
  });
  ASSERT_TRUE(gui::showAndRun(window, &error)) << error;
  EXPECT_TRUE(checked);
}

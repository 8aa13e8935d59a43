// What the window's UI Automation provider raises for each change of the
// accessibility tree, as Narrator and NVDA receive it on Windows. Wine 8's
// uiautomationcore.dll raises nothing (its UiaRaise* functions are stubs and
// it has no UiaRaiseNotificationEvent), so the provider's events are taken
// here by functions that record them, in its place, and the elements they
// name are the provider's own.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/accessibility.h"
#include "gui/uia_element_win32.h"
#include "gui/uia_events_win32.h"
#include "gui/uia_win32.h"
#include "win_support.h"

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

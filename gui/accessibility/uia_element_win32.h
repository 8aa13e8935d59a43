#pragma once
// The window's parts as UI Automation elements (uia_element_win32.cpp): a
// fragment root for the window and a fragment for each part of the
// accessibility tree, each answer read from the tree as it is at that moment
// (UI Automation may call from threads of its own).
#include <windows.h>
#include <ole2.h>
#include <uiautomationcore.h>

#include <atomic>

#include "gui/accessibility/accessibility.h"

namespace gui::platform {

enum class UiaPart { Window, Status, Bar, Dialog, Message, Button };

// The window whose parts the elements are, while the tree is offered (null
// before and after), and where its host provider comes from.
struct UiaHost {
  std::atomic<HWND> window{nullptr};
  HRESULT(WINAPI* hostProviderFromHwnd)(HWND, IRawElementProviderSimple**) = nullptr;
};
UiaHost& uiaHost();

// A new element for the part, holding one reference.
IRawElementProviderSimple* makeUiaElement(UiaPart part);

// The part that holds the keyboard focus while the window has it: the
// button once Tab has reached it, else the window itself.
UiaPart focusedPart(const AccessibleTree& tree);

// Where the part is on screen: its own place in the client area, as the
// layout that draws it put it into the tree, moved by the client area's
// origin on screen. Empty while the part has not been drawn.
UiaRect screenBounds(UiaPart part, const AccessibleTree& tree, HWND window);

}  // namespace gui::platform

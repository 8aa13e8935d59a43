#pragma once
// The accessibility tree's events as UI Automation events
// (uia_events_win32.cpp), raised through the functions of
// uiautomationcore.dll that they are given.
#include <string>

#include "gui/accessibility/accessibility.h"
#include "gui/accessibility/uia_win32.h"

namespace gui::platform {

// What clients were last told: the old values of a change.
struct UiaTold {
  std::string status;
  int progress = 0;
};

// Raises what a reader needs to hear of one change of the tree. `root` is the
// window's element; the tree already holds the change.
void raiseUiaEvents(const uia::Functions& functions, IRawElementProviderSimple* root, const AccessibleTree& tree,
                    AccessibleEvent event, const UiaTold& told);

// The window is offered to clients for the first time.
void raiseUiaWindowOpened(const uia::Functions& functions, IRawElementProviderSimple* root);

}  // namespace gui::platform

// What Narrator and NVDA need to speak each change without a key: a status as
// a notification (or a live region's change), the bar's value, the dialog as
// an alert whose message is a live region, and the keyboard focus as it
// moves into, within and out of the window.
#include "gui/accessibility/uia_events_win32.h"

#include "gui/accessibility/uia_element_win32.h"
#include "gui/accessibility/uia_values_win32.h"

namespace gui::platform {

namespace {

// An element made for one event and let go after it; the window's own
// element is the root the clients already hold.
class EventSource {
 public:
  EventSource(UiaPart part, IRawElementProviderSimple* root)
      : element_(part == UiaPart::Window ? root : makeUiaElement(part)), made_(part != UiaPart::Window) {}
  ~EventSource() {
    if (made_) element_->Release();
  }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  IRawElementProviderSimple* get() const { return element_; }

 private:
  IRawElementProviderSimple* element_;
  bool made_;
};

// Owns the two values of a property change.
struct Change {
  VARIANT before, after;
  Change() {
    VariantInit(&before);
    VariantInit(&after);
  }
  ~Change() {
    VariantClear(&before);
    VariantClear(&after);
  }
  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;
};

void raiseStatus(const uia::Functions& f, IRawElementProviderSimple* root, const AccessibleTree& tree,
                 const UiaTold& told) {
  const EventSource status(UiaPart::Status, root);
  Change name;
  setString(&name.before, told.status);
  setString(&name.after, tree.status);
  f.raisePropertyChangedEvent(status.get(), uia::kNameProperty, name.before, name.after);
  if (f.raiseNotificationEvent) {
    BSTR text = bstr(tree.status);
    BSTR activity = SysAllocString(L"status");
    f.raiseNotificationEvent(status.get(), uia::kNotificationKindOther, uia::kNotificationProcessingCurrentThenMostRecent,
                             text, activity);
    SysFreeString(activity);
    SysFreeString(text);
  } else {
    // Systems without notifications speak a live region's changes instead.
    f.raiseAutomationEvent(status.get(), uia::kLiveRegionChangedEvent);
  }
}

void raiseProgress(const uia::Functions& f, IRawElementProviderSimple* root, const AccessibleTree& tree,
                   const UiaTold& told) {
  const EventSource bar(UiaPart::Bar, root);
  Change range, text;
  setDouble(&range.before, told.progress);
  setDouble(&range.after, tree.progress);
  f.raisePropertyChangedEvent(bar.get(), uia::kRangeValueValueProperty, range.before, range.after);
  setString(&text.before, percentValue(told.progress));
  setString(&text.after, percentValue(tree.progress));
  f.raisePropertyChangedEvent(bar.get(), uia::kValueValueProperty, text.before, text.after);
}

void raiseDialogShown(const uia::Functions& f, IRawElementProviderSimple* root) {
  const EventSource dialog(UiaPart::Dialog, root);
  int runtimeId[] = {uia::kAppendRuntimeId, static_cast<int>(UiaPart::Dialog)};
  f.raiseStructureChangedEvent(dialog.get(), uia::kStructureChildAdded, runtimeId, 2);
  f.raiseAutomationEvent(dialog.get(), uia::kWindowOpenedEvent);
  // The alert makes readers speak the dialog at once, the live region its
  // whole message after it.
  f.raiseAutomationEvent(dialog.get(), uia::kSystemAlertEvent);
  const EventSource message(UiaPart::Message, root);
  f.raiseAutomationEvent(message.get(), uia::kLiveRegionChangedEvent);
}

// The keyboard focus reached `part`, or left it with the window.
void raiseFocus(const uia::Functions& f, IRawElementProviderSimple* root, UiaPart part, bool gained) {
  const EventSource element(part, root);
  Change focus;
  setBool(&focus.before, !gained);
  setBool(&focus.after, gained);
  f.raisePropertyChangedEvent(element.get(), uia::kHasKeyboardFocusProperty, focus.before, focus.after);
  // The window's own focus event comes from its host, as for any window.
  if (gained && part != UiaPart::Window) f.raiseAutomationEvent(element.get(), uia::kAutomationFocusChangedEvent);
}

void raiseDialogClosed(const uia::Functions& f, IRawElementProviderSimple* root) {
  int runtimeId[] = {uia::kAppendRuntimeId, static_cast<int>(UiaPart::Dialog)};
  f.raiseStructureChangedEvent(root, uia::kStructureChildRemoved, runtimeId, 2);
}

}  // namespace

void raiseUiaEvents(const uia::Functions& functions, IRawElementProviderSimple* root, const AccessibleTree& tree,
                    AccessibleEvent event, const UiaTold& told) {
  switch (event) {
    case AccessibleEvent::StatusChanged:
      raiseStatus(functions, root, tree, told);
      break;
    case AccessibleEvent::ProgressChanged:
      raiseProgress(functions, root, tree, told);
      break;
    case AccessibleEvent::DialogShown:
      raiseDialogShown(functions, root);
      break;
    case AccessibleEvent::ButtonFocused:
      // A window in the background takes no reader's focus: the button's
      // focus is told when the window is activated.
      if (tree.active) raiseFocus(functions, root, UiaPart::Button, true);
      break;
    case AccessibleEvent::DialogClosed:
      raiseDialogClosed(functions, root);
      break;
    case AccessibleEvent::WindowActivated:
      raiseFocus(functions, root, focusedPart(tree), true);
      break;
    case AccessibleEvent::WindowDeactivated:
      raiseFocus(functions, root, focusedPart(tree), false);
      break;
  }
}

void raiseUiaWindowOpened(const uia::Functions& functions, IRawElementProviderSimple* root) {
  functions.raiseAutomationEvent(root, uia::kWindowOpenedEvent);
}

}  // namespace gui::platform

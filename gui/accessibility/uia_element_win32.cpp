// The window's parts as UI Automation elements. Elements hold nothing but
// their part: each answer is read from the tree as it is at that moment, and
// an element whose part has gone (the dialog's, once dismissed) says so.
#include "gui/accessibility/uia_element_win32.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "gui/accessibility/uia_values_win32.h"
#include "gui/accessibility/uia_win32.h"

namespace gui::platform {

namespace {

using Part = UiaPart;

// ---- The tree's shape ------------------------------------------------------------------

bool present(Part part, const AccessibleTree& tree) {
  // Only the dialog and its two children depend on tree.dialog, so after a dismissal their
  // elements answer kElementNotAvailable from GetPropertyValue, Navigate and
  // get_BoundingRectangle, while Window, Status and Bar elements keep answering.
  switch (part) {
    case Part::Dialog:
    case Part::Message:
    case Part::Button:
      return tree.dialog.has_value();
    default:
      return true;
  }
}

// The order is what Navigate walks: front and back give the first and last child, and neighbours
// give the siblings. For example, with a dialog showing, the bar's next sibling is the dialog;
// without one, the bar is the last child.
std::vector<Part> children(Part part, const AccessibleTree& tree) {
  if (part == Part::Window) {
    if (tree.dialog) return {Part::Status, Part::Bar, Part::Dialog};
    return {Part::Status, Part::Bar};
  }
  if (part == Part::Dialog && tree.dialog) return {Part::Message, Part::Button};
  return {};
}

// The parent is fixed and needs no tree; the root's nullopt also keeps Navigate from looking for
// siblings of the window.
std::optional<Part> parent(Part part) {
  switch (part) {
    case Part::Window:
      return std::nullopt;
    case Part::Message:
    case Part::Button:
      return Part::Dialog;
    default:
      return Part::Window;
  }
}

// The window gets an empty rectangle because get_BoundingRectangle never asks for it. Dialog parts
// read empty once the dialog is gone, and screenBounds then gives an empty UiaRect.
AccessibleBounds bounds(Part part, const AccessibleTree& tree) {
  switch (part) {
    case Part::Window:
      break;
    case Part::Status:
      return tree.statusBounds;
    case Part::Bar:
      return tree.barBounds;
    case Part::Dialog:
      return tree.dialog ? tree.dialog->bounds : AccessibleBounds{};
    case Part::Message:
      return tree.dialog ? tree.dialog->messageBounds : AccessibleBounds{};
    case Part::Button:
      return tree.dialog ? tree.dialog->button.bounds : AccessibleBounds{};
  }
  return {};
}

// The test is half-open: a rect with left 10 and width 20 holds x from 10 up to but not including
// 30. Two parts that share an edge therefore never both match one point.
bool contains(const UiaRect& rect, double x, double y) {
  return x >= rect.left && x < rect.left + rect.width && y >= rect.top && y < rect.top + rect.height;
}

// ---- Values ---------------------------------------------------------------------------

const char* automationId(Part part) {
  // The window's empty id is never handed out, since GetPropertyValue sets AutomationId only for
  // the other parts.
  switch (part) {
    case Part::Window:
      return "";
    case Part::Status:
      return "status";
    case Part::Bar:
      return "progress";
    case Part::Dialog:
      return "error-dialog";
    case Part::Message:
      return "message";
    case Part::Button:
      return "button";
  }
  return "";
}

// The dialog reports the same control type as the window; GetPropertyValue's IsDialog answer is
// what tells it apart.
CONTROLTYPEID controlType(Part part) {
  switch (part) {
    case Part::Window:
    case Part::Dialog:
      return uia::kWindow;
    case Part::Status:
    case Part::Message:
      return uia::kText;
    case Part::Bar:
      return uia::kProgressBar;
    case Part::Button:
      return uia::kButton;
  }
  return uia::kText;
}

// The message is optional even while the dialog shows, and then the name is empty. The bar's empty
// name is never used, because GetPropertyValue leaves Name unset for it.
std::string name(Part part, const AccessibleTree& tree) {
  switch (part) {
    case Part::Window:
      return tree.windowName;
    case Part::Status:
      return tree.status;
    case Part::Bar:
      return {};
    case Part::Dialog:
      return tree.dialog ? tree.dialog->heading : std::string();
    case Part::Message:
      return tree.dialog && tree.dialog->message ? *tree.dialog->message : std::string();
    case Part::Button:
      return tree.dialog ? tree.dialog->button.name : std::string();
  }
  return {};
}

// ---- One element ---------------------------------------------------------------------

class Element final : public IRawElementProviderSimple,
                      public IRawElementProviderFragment,
                      public IRawElementProviderFragmentRoot,
                      public uia::IRangeValueProvider,
                      public uia::IValueProvider,
                      public uia::IInvokeProvider {
 public:
  // The element's only state is its part; it starts with one reference, which belongs to whoever
  // called new.
  explicit Element(Part part) : part_(part) {}

  // Each navigation step makes a fresh object, so two elements for one part are distinct pointers.
  // UI Automation tells them apart by GetRuntimeId, not by address.
  static IRawElementProviderFragment* makeFragment(Part part) {
    return static_cast<IRawElementProviderFragment*>(new Element(part));
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Each pattern interface is offered only on the part that implements it, and the fragment-root
    // interface only on the window. Any other request gets E_NOINTERFACE with *out left null.
    if (!out) return E_POINTER;
    *out = nullptr;
    // IUnknown maps to the IRawElementProviderSimple base, so every IUnknown request on one object
    // yields the same pointer.
    if (iid == IID_IUnknown || iid == uia::kIidRawElementProviderSimple)
      *out = static_cast<IRawElementProviderSimple*>(this);
    else if (iid == uia::kIidRawElementProviderFragment)
      *out = static_cast<IRawElementProviderFragment*>(this);
    else if (iid == uia::kIidRawElementProviderFragmentRoot && part_ == Part::Window)
      *out = static_cast<IRawElementProviderFragmentRoot*>(this);
    else if (iid == uia::kIidRangeValueProvider && part_ == Part::Bar)
      *out = static_cast<uia::IRangeValueProvider*>(this);
    else if (iid == uia::kIidValueProvider && part_ == Part::Bar)
      *out = static_cast<uia::IValueProvider*>(this);
    else if (iid == uia::kIidInvokeProvider && part_ == Part::Button)
      *out = static_cast<uia::IInvokeProvider*>(this);
    else
      return E_NOINTERFACE;
    // Each successful answer carries one new reference, which the caller releases.
    AddRef();
    return S_OK;
  }
  // The count is atomic because UI Automation may call from threads of its own.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The element deletes itself when its last reference goes; the private destructor means it
  // cannot be destroyed any other way.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IRawElementProviderSimple
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
    // The elements live in this process and answer calls from UI Automation's side.
    if (!options) return E_POINTER;
    *options = ProviderOptions_ServerSideProvider;
    return S_OK;
  }
  // An unsupported pattern still returns S_OK with a null *out, which UI Automation takes as the
  // pattern being absent.
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (pattern == uia::kRangeValuePattern && part_ == Part::Bar)
      *out = static_cast<uia::IRangeValueProvider*>(this);
    else if (pattern == uia::kValuePattern && part_ == Part::Bar)
      *out = static_cast<uia::IValueProvider*>(this);
    else if (pattern == uia::kInvokePattern && part_ == Part::Button)
      *out = static_cast<uia::IInvokeProvider*>(this);
    // A reference is added only when a pattern matched.
    if (*out) AddRef();
    return S_OK;
  }
  // Every property is read from a fresh copy of the tree, so one call sees one consistent state.
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* value) override {
    if (!value) return E_POINTER;
    // A property the switch leaves unset stays VT_EMPTY, which tells UI Automation to use its
    // default or the host's value.
    VariantInit(value);
    const AccessibleTree tree = accessibleTree();
    // The presence check comes before any value is set, so a gone part returns
    // kElementNotAvailable with an empty variant.
    if (!present(part_, tree)) return uia::kElementNotAvailable;
    // Nothing in a window without the keyboard focus has it.
    const bool focused = tree.active && focusedPart(tree) == part_;
    switch (property) {
      case uia::kControlTypeProperty:
        setInt(value, controlType(part_));
        break;
      case uia::kNameProperty:
        // The bar gives no Name; readers get its text from the Value property below.
        if (part_ != Part::Bar) setString(value, name(part_, tree));
        break;
      case uia::kAutomationIdProperty:
        if (part_ != Part::Window) setString(value, automationId(part_));
        break;
      case uia::kIsKeyboardFocusableProperty:
        // Only the button can take the keyboard focus; SetFocus acts only on it as well.
        setBool(value, part_ == Part::Button);
        break;
      case uia::kHasKeyboardFocusProperty:
        setBool(value, focused);
        break;
      case uia::kIsEnabledProperty:
      case uia::kIsControlElementProperty:
      case uia::kIsContentElementProperty:
        setBool(value, true);
        break;
      case uia::kLiveSettingProperty:
        // Each status is spoken as it comes; the message once the dialog's
        // alert has named it.
        if (part_ == Part::Status || part_ == Part::Message) setInt(value, uia::kLiveSettingPolite);
        break;
      case uia::kIsDialogProperty:
        if (part_ == Part::Dialog) setBool(value, true);
        break;
      case uia::kValueValueProperty:
        // The value is the text shown on screen; for example, progress 57 becomes "57%".
        if (part_ == Part::Bar) setString(value, percentValue(tree.progress));
        break;
      case uia::kValueIsReadOnlyProperty:
        if (part_ == Part::Bar) setBool(value, true);
        break;
      case uia::kRangeValueValueProperty:
        // These range values agree with the RangeValue getters below: the current value from the
        // tree, minimum 0, maximum 100, read-only.
        if (part_ == Part::Bar) setDouble(value, tree.progress);
        break;
      case uia::kRangeValueIsReadOnlyProperty:
        if (part_ == Part::Bar) setBool(value, true);
        break;
      case uia::kRangeValueMinimumProperty:
        if (part_ == Part::Bar) setDouble(value, 0);
        break;
      case uia::kRangeValueMaximumProperty:
        if (part_ == Part::Bar) setDouble(value, 100);
        break;
      default:
        break;
    }
    return S_OK;
  }
  // Only the window has a host provider, and it comes from the HWND through the loaded function.
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** host) override {
    if (!host) return E_POINTER;
    *host = nullptr;
    const UiaHost& h = uiaHost();
    const HWND window = h.window.load();
    // Before the tree is offered and after it is withdrawn, the window is null, and the call
    // succeeds with *host left null.
    if (part_ != Part::Window || !window) return S_OK;
    return h.hostProviderFromHwnd(window, host);
  }

  // IRawElementProviderFragment
  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const AccessibleTree tree = accessibleTree();
    // The presence check covers every direction, so the children of a dismissed dialog cannot
    // navigate back into the tree.
    if (!present(part_, tree)) return uia::kElementNotAvailable;
    std::optional<Part> target;
    if (direction == NavigateDirection_Parent) {
      target = parent(part_);
    } else if (direction == NavigateDirection_FirstChild || direction == NavigateDirection_LastChild) {
      const std::vector<Part> kids = children(part_, tree);
      if (!kids.empty()) target = direction == NavigateDirection_FirstChild ? kids.front() : kids.back();
    } else if (const std::optional<Part> up = parent(part_)) {
      const std::vector<Part> siblings = children(*up, tree);
      const auto at = std::find(siblings.begin(), siblings.end(), part_);
      if (at != siblings.end()) {
        // For example, Status's next sibling is Bar, Bar's previous sibling is Status, and the
        // last child has no next sibling, so target stays empty.
        if (direction == NavigateDirection_NextSibling && at + 1 != siblings.end()) target = *(at + 1);
        if (direction == NavigateDirection_PreviousSibling && at != siblings.begin()) target = *(at - 1);
      }
    }
    // An empty target leaves *out null with S_OK, which tells UI Automation there is no element in
    // that direction.
    if (target) *out = makeFragment(*target);
    return S_OK;
  }
  // A part's runtime id is {kAppendRuntimeId, its UiaPart value}; for example, the button gets
  // {kAppendRuntimeId, 5}. The dialog events in uia_events_win32.cpp build the dialog's id the
  // same way, so the enum order is part of that contract.
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A null id tells UI Automation to use the id of the window's host.
    if (part_ == Part::Window) return S_OK;  // the window's own, from its host
    SAFEARRAY* id = SafeArrayCreateVector(VT_I4, 0, 2);
    if (!id) return E_OUTOFMEMORY;
    LONG index = 0;
    int value = uia::kAppendRuntimeId;
    SafeArrayPutElement(id, &index, &value);
    index = 1;
    value = static_cast<int>(part_);
    SafeArrayPutElement(id, &index, &value);
    *out = id;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
    if (!out) return E_POINTER;
    *out = UiaRect{};
    if (part_ == Part::Window) return S_OK;  // the window's own, from its host
    const AccessibleTree tree = accessibleTree();
    if (!present(part_, tree)) return uia::kElementNotAvailable;
    *out = screenBounds(part_, tree, uiaHost().window.load());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  // SetFocus on any part other than the button is a no-op that still succeeds.
  HRESULT STDMETHODCALLTYPE SetFocus() override {
    if (part_ == Part::Button) focusDialogButton();
    return S_OK;
  }
  // Every call makes a new window element, whose one reference passes to the caller.
  HRESULT STDMETHODCALLTYPE get_FragmentRoot(IRawElementProviderFragmentRoot** out) override {
    if (!out) return E_POINTER;
    *out = static_cast<IRawElementProviderFragmentRoot*>(new Element(Part::Window));
    return S_OK;
  }

  // IRawElementProviderFragmentRoot
  HRESULT STDMETHODCALLTYPE ElementProviderFromPoint(double x, double y, IRawElementProviderFragment** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const AccessibleTree tree = accessibleTree();
    const HWND window = uiaHost().window.load();
    // Innermost first; the dialog covers the window's content while it shows.
    const std::vector<Part> order = tree.dialog ? std::vector<Part>{Part::Button, Part::Message, Part::Dialog}
                                                : std::vector<Part>{Part::Status, Part::Bar};
    // The first hit wins, so the button is found before the dialog that contains it. While the
    // dialog shows, the status and bar are not tested at all, and a point on none of the listed
    // parts leaves *out null.
    for (Part part : order) {
      if (contains(screenBounds(part, tree, window), x, y)) {
        *out = makeFragment(part);
        break;
      }
    }
    return S_OK;
  }
  // Only the focused button is reported. Otherwise *out is null, and focus stays on the window
  // itself, matching focusedPart.
  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
    if (!out) return E_POINTER;
    const AccessibleTree tree = accessibleTree();
    *out = tree.dialog && tree.dialog->button.focused ? makeFragment(Part::Button) : nullptr;
    return S_OK;
  }

  // IRangeValueProvider: the bar, read-only, 0 to 100 as it reads.
  HRESULT STDMETHODCALLTYPE SetValue(double) override { return uia::kInvalidOperation; }
  // This is the same number that GetPropertyValue gives for RangeValueValue, read fresh from the
  // tree.
  HRESULT STDMETHODCALLTYPE get_Value(double* value) override {
    if (!value) return E_POINTER;
    *value = accessibleTree().progress;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* readOnly) override {
    if (!readOnly) return E_POINTER;
    *readOnly = TRUE;
    return S_OK;
  }
  // The small and large change are 0, as the bar cannot be set.
  HRESULT STDMETHODCALLTYPE get_Maximum(double* value) override { return give(value, 100); }
  HRESULT STDMETHODCALLTYPE get_Minimum(double* value) override { return give(value, 0); }
  HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) override { return give(value, 0); }
  HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) override { return give(value, 0); }

  // IValueProvider: the bar's percentage as it reads ("57%"), read-only.
  // Readers that speak a progress bar's text use it; so do clients that
  // lack the RangeValue pattern (Wine's).
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR) override { return uia::kInvalidOperation; }
  // A failed allocation leaves a null BSTR, which is reported as E_OUTOFMEMORY.
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = bstr(percentValue(accessibleTree().progress));
    return *value ? S_OK : E_OUTOFMEMORY;
  }

  // IInvokeProvider: the dialog's button. The press runs on the UI thread as
  // Space would run it; the process ends there with status 1.
  HRESULT STDMETHODCALLTYPE Invoke() override {
    // A press after the dialog is gone is refused, so only a showing dialog's button runs.
    if (!accessibleTree().dialog) return uia::kElementNotAvailable;
    pressDialogButton();
    return S_OK;
  }

 private:
  // Writes a fixed number through a checked pointer for the four range getters.
  static HRESULT give(double* out, double value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

  ~Element() = default;

  // The part is the element's whole identity; everything else is looked up from the tree on each
  // call.
  const Part part_;
  // The count starts at 1, so the creator's reference needs no AddRef.
  std::atomic<ULONG> references_{1};
};

}  // namespace

// A single host is shared by the elements and the event code; a function-local static is
// initialised once, even with several threads.
UiaHost& uiaHost() {
  static UiaHost host;
  return host;
}

// The caller owns the one reference and must release it, as EventSource does after an event.
IRawElementProviderSimple* makeUiaElement(UiaPart part) {
  return static_cast<IRawElementProviderSimple*>(new Element(part));
}

// The window's activity is not considered here; callers pair the result with tree.active, as
// GetPropertyValue and the activation events do.
UiaPart focusedPart(const AccessibleTree& tree) {
  return tree.dialog && tree.dialog->button.focused ? UiaPart::Button : UiaPart::Window;
}

// For example, with the client origin at screen (100, 200), a part at (10, 20) sized 30 by 40
// becomes {110, 220, 30, 40}.
UiaRect screenBounds(UiaPart part, const AccessibleTree& tree, HWND window) {
  const AccessibleBounds b = bounds(part, tree);
  POINT origin{0, 0};
  // Any of the following gives an empty rectangle: a null window, a zero or negative size (a part
  // not yet drawn), or a failed ClientToScreen.
  if (!window || b.width <= 0 || b.height <= 0 || !ClientToScreen(window, &origin)) return UiaRect{};
  return UiaRect{origin.x + double(b.x), origin.y + double(b.y), double(b.width), double(b.height)};
}

}  // namespace gui::platform

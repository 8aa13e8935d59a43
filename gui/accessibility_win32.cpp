// The accessibility tree offered to UI Automation: a fragment root for the
// window with a fragment for each element of the tree, answered from the
// tree's copies (UI Automation may call from threads of its own), and the
// tree's events raised as UI Automation events. MSAA clients reach the same
// elements through UI Automation's own bridge.
//
// uiautomationcore.dll is loaded from the system folder when the window is
// on screen, never from the application's folder (which may hold anything),
// and only the functions this system has are used.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "gui/accessibility.h"
#include "gui/accessibility_win32.h"
#include "gui/gui_internal.h"
#include "gui/uia_win32.h"
#include "system/system_win32.h"

namespace gui::platform {

namespace {

// The numeric value of each part is the second element of its runtime ID (GetRuntimeId,
// raiseDialogShown, raiseDialogClosed), so reordering the parts changes the IDs clients hold: with
// this order Window is 0 and Dialog is 3.
enum class Part { Window, Status, Bar, Dialog, Message, Button };

// State for the whole process. The window handle and the scale are atomic because element methods
// that may run on UI Automation's threads read them. The root, status and progress are used on the
// UI thread only. Status and progress hold the values last announced and serve as the "before"
// value of the next change event.
struct Provider {
  uia::Functions uia;
  HMODULE library = nullptr;
  std::atomic<HWND> window{nullptr};
  std::atomic<double> scale{1};
  IRawElementProviderSimple* root = nullptr;  // UI thread
  std::string status;                         // what clients were last told
  int progress = 0;
};

// A function-local static, built on first use and shared by every element and every entry point
// below.
Provider& provider() {
  static Provider p;
  return p;
}

// Casts the exported address through void* to the typed pointer. An export that this system lacks
// leaves the pointer null.
template <typename F>
void load(HMODULE library, const char* name, F*& function) {
  function = reinterpret_cast<F*>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Loads the library from the system folder only. Returns false unless the six functions listed
// below were all found. UiaDisconnectProvider and UiaRaiseNotificationEvent may be missing, so
// their callers test them before use.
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

// ---- The tree's shape ------------------------------------------------------------------

bool present(Part part, const AccessibleTree& tree) {
  // Only the dialog's three parts come and go. Element methods use this test to answer
  // kElementNotAvailable for an element made while the dialog was up, once it has been dismissed.
  switch (part) {
    case Part::Dialog:
    case Part::Message:
    case Part::Button:
      return tree.dialog.has_value();
    default:
      return true;
  }
}

// The order of the returned list is the sibling order Navigate walks. With a dialog showing, the
// window's children are Status, Bar, Dialog: Bar's next sibling is Dialog, and Dialog has none.
std::vector<Part> children(Part part, const AccessibleTree& tree) {
  if (part == Part::Window) {
    if (tree.dialog) return {Part::Status, Part::Bar, Part::Dialog};
    return {Part::Status, Part::Bar};
  }
  if (part == Part::Dialog && tree.dialog) return {Part::Message, Part::Button};
  return {};
}

// Fixed and independent of the tree. Status, Bar and Dialog hang under Window; Message and Button
// hang under Dialog; Window has no parent within the fragment.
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

// Where each part is, in client pixels. The status line and the bar follow
// the content's layout; the dialog is placed from its rules (centred, at most
// 360 units wide, the window's height less its rim) and the button at the
// bottom of it: close enough to point at and to frame, not exact to the pixel.
RECT clientRect(Part part, HWND window, double scale) {
  // The client rectangle starts at 0,0, so its right and bottom edges are the width and height in
  // client pixels.
  RECT client{};
  GetClientRect(window, &client);
  // Converts layout units to pixels, rounding to nearest: at scale 1.25, 3 units give 3.75 and
  // then 4 pixels.
  const auto px = [scale](double units) { return static_cast<LONG>(std::lround(units * scale)); };
  const LONG width = client.right, height = client.bottom;
  const LONG inset = px(2 * kSpacing);
  const LONG rowHeight = px(kTextSize + 2 * kInnerSpacing);
  // The panel is 360 units wide but never wider than 90% of the client, using integer division. At
  // scale 1.5 and a width of 1000, px(360) is 540 and 900 is the limit, so the panel spans 230 to
  // 770.
  const LONG panelWidth = std::min<LONG>(px(360), width * 9 / 10);
  const RECT panel{(width - panelWidth) / 2, px(kSpacing), (width + panelWidth) / 2, height - px(kSpacing)};
  switch (part) {
    case Part::Window:
      return client;
    case Part::Status:
      return {inset, inset, width - inset, inset + rowHeight};
    case Part::Bar: {
      const LONG top = inset + rowHeight + px(kSpacing);
      return {inset, top, width - inset, top + rowHeight};
    }
    case Part::Dialog:
      return panel;
    case Part::Message:
      return {panel.left + px(kDialogMargin), panel.top + rowHeight, panel.right - px(kDialogMargin),
              panel.bottom - px(kDialogMargin + kTextSize + 2 * kSpacing + kSpacing)};
    case Part::Button: {
      const LONG buttonWidth = px(72), buttonHeight = px(kTextSize + 2 * kSpacing);
      const LONG bottom = panel.bottom - px(kDialogMargin);
      // Centred on the client width rather than the panel's edges; the two centres are the same
      // because the panel is itself centred.
      return {(width - buttonWidth) / 2, bottom - buttonHeight, (width + buttonWidth) / 2, bottom};
    }
  }
  // Reached only for a value outside the enum.
  return client;
}

// Used from UI Automation's threads, so it reads the window and scale atomically. After
// accessibilityStop clears the window, every part gets an empty rectangle. MapWindowPoints treats
// the RECT as two POINTs, left-top and right-bottom, and moves both into screen coordinates.
RECT screenRect(Part part) {
  Provider& p = provider();
  const HWND window = p.window.load();
  if (!window) return {};
  RECT rect = clientRect(part, window, p.scale.load());
  MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// ---- Values ---------------------------------------------------------------------------

BSTR bstr(const std::string& utf8) {
  // Widens UTF-8 to UTF-16. The explicit length keeps any embedded NUL. The caller owns the
  // returned BSTR, which is null if allocation fails (see get_Value).
  const std::wstring text = sys::win32::widen(utf8);
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// These setters overwrite vt without freeing the old contents, so they expect an empty VARIANT or
// one holding no allocation. A string set here is freed by VariantClear or by whoever receives the
// VARIANT.
void setString(VARIANT* value, const std::string& utf8) {
  value->vt = VT_BSTR;
  value->bstrVal = bstr(utf8);
}
void setInt(VARIANT* value, int number) {
  value->vt = VT_I4;
  value->lVal = number;
}
void setBool(VARIANT* value, bool flag) {
  value->vt = VT_BOOL;
  value->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
}
void setDouble(VARIANT* value, double number) {
  value->vt = VT_R8;
  value->dblVal = number;
}

// Stable identifiers for test tools and scripts. GetPropertyValue never sets one for Window, which
// leaves the window's own identity to its host.
const char* automationId(Part part) {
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

// The dialog is reported with the window control type, so it reads as a window of its own inside
// the frame.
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

// For example, 57 gives "57%". Shared by the Value pattern and the value-change events so both
// report the same text.
std::string percentValue(int progress) { return std::to_string(progress) + "%"; }

// The bar has no name; readers get its percentage through the value patterns. Unlike the heading
// and button, the message is returned whole and guards against a null message pointer.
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

// A part of the window as UI Automation sees it. Elements hold nothing but
// their part: each answer is read from the tree as it is at that moment, and
// an element whose part has gone (the dialog's, once dismissed) says so.
class Element final : public IRawElementProviderSimple,
                      public IRawElementProviderFragment,
                      public IRawElementProviderFragmentRoot,
                      public uia::IRangeValueProvider,
                      public uia::IValueProvider,
                      public uia::IInvokeProvider {
 public:
  // The reference count starts at 1 (see references_), so whoever creates an element owns that
  // single reference.
  explicit Element(Part part) : part_(part) {}

  // Each call allocates a new object; elements are never cached. Two elements for the same part
  // are different objects, and clients match them by runtime ID.
  static IRawElementProviderSimple* make(Part part) { return static_cast<IRawElementProviderSimple*>(new Element(part)); }
  static IRawElementProviderFragment* makeFragment(Part part) {
    return static_cast<IRawElementProviderFragment*>(new Element(part));
  }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Each pattern interface is offered only for its own part; the fragment root interface is
    // offered only for the window.
    if (!out) return E_POINTER;
    *out = nullptr;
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
    // COM rule: the returned interface carries a reference that the caller releases.
    AddRef();
    return S_OK;
  }
  // Atomic because UI Automation may add and release references from several threads at once.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    // The last Release deletes the element; the private destructor leaves this as the only way to
    // destroy one.
    if (left == 0) delete this;
    return left;
  }

  // IRawElementProviderSimple
  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
    if (!options) return E_POINTER;
    *options = ProviderOptions_ServerSideProvider;
    return S_OK;
  }
  // An unsupported pattern still returns S_OK with a null pointer, which UI Automation reads as
  // "pattern not supported" rather than as an error.
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID pattern, IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (pattern == uia::kRangeValuePattern && part_ == Part::Bar)
      *out = static_cast<uia::IRangeValueProvider*>(this);
    else if (pattern == uia::kValuePattern && part_ == Part::Bar)
      *out = static_cast<uia::IValueProvider*>(this);
    else if (pattern == uia::kInvokePattern && part_ == Part::Button)
      *out = static_cast<uia::IInvokeProvider*>(this);
    if (*out) AddRef();
    return S_OK;
  }
  // Reads a fresh copy of the tree on every call. VariantInit comes first so that any property
  // left unhandled below comes back VT_EMPTY, and UI Automation then falls back to its default or
  // the host's value.
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID property, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    const AccessibleTree tree = accessibleTree();
    if (!present(part_, tree)) return uia::kElementNotAvailable;
    const bool focused = part_ == Part::Button && tree.dialog && tree.dialog->button.focused;
    switch (property) {
      case uia::kControlTypeProperty:
        setInt(value, controlType(part_));
        break;
      case uia::kNameProperty:
        if (part_ != Part::Bar) setString(value, name(part_, tree));
        break;
      case uia::kAutomationIdProperty:
        if (part_ != Part::Window) setString(value, automationId(part_));
        break;
      case uia::kIsKeyboardFocusableProperty:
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
        // Marks the status line as a polite live region; this is what makes the LiveRegionChanged
        // fallback in raiseStatus get spoken.
        if (part_ == Part::Status) setInt(value, uia::kLiveSettingPolite);
        break;
      case uia::kIsDialogProperty:
        if (part_ == Part::Dialog) setBool(value, true);
        break;
      case uia::kValueValueProperty:
        if (part_ == Part::Bar) setString(value, percentValue(tree.progress));
        break;
      case uia::kValueIsReadOnlyProperty:
        if (part_ == Part::Bar) setBool(value, true);
        break;
      case uia::kRangeValueValueProperty:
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
  // Only the window element has a host, derived from the HWND. The host supplies the window's own
  // name, runtime ID and bounds, which GetRuntimeId and get_BoundingRectangle leave empty for
  // Window.
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** host) override {
    if (!host) return E_POINTER;
    *host = nullptr;
    Provider& p = provider();
    const HWND window = p.window.load();
    if (part_ != Part::Window || !window) return S_OK;
    return p.uia.hostProviderFromHwnd(window, host);
  }

  // IRawElementProviderFragment
  HRESULT STDMETHODCALLTYPE Navigate(NavigateDirection direction, IRawElementProviderFragment** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const AccessibleTree tree = accessibleTree();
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
        if (direction == NavigateDirection_NextSibling && at + 1 != siblings.end()) target = *(at + 1);
        if (direction == NavigateDirection_PreviousSibling && at != siblings.begin()) target = *(at - 1);
      }
    }
    // A new element whose single reference passes to the caller.
    if (target) *out = makeFragment(*target);
    return S_OK;
  }
  // Builds {kAppendRuntimeId, part}, which asks UI Automation to prefix the host's own ID. The
  // events below build the same array so they name the same element.
  HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (part_ == Part::Window) return S_OK;  // the window's own, from its host
    // A one-dimensional VT_I4 array of two elements with lower bound 0.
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
  // UiaRect holds left, top, width and height, so the RECT's right and bottom are turned into
  // sizes here.
  HRESULT STDMETHODCALLTYPE get_BoundingRectangle(UiaRect* out) override {
    if (!out) return E_POINTER;
    *out = UiaRect{};
    if (part_ == Part::Window) return S_OK;  // the window's own, from its host
    if (!present(part_, accessibleTree())) return uia::kElementNotAvailable;
    const RECT rect = screenRect(part_);
    *out = UiaRect{double(rect.left), double(rect.top), double(rect.right - rect.left), double(rect.bottom - rect.top)};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEmbeddedFragmentRoots(SAFEARRAY** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return S_OK;
  }
  // Only the button takes focus. Other parts report success without changing anything.
  HRESULT STDMETHODCALLTYPE SetFocus() override {
    if (part_ == Part::Button) focusDialogButton();
    return S_OK;
  }
  // A new window element each time, with its reference owned by the caller.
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
    const POINT point{static_cast<LONG>(std::floor(x)), static_cast<LONG>(std::floor(y))};
    // Innermost first; the dialog covers the window's content while it shows.
    const std::vector<Part> order = tree.dialog ? std::vector<Part>{Part::Button, Part::Message, Part::Dialog}
                                                : std::vector<Part>{Part::Status, Part::Bar};
    for (Part part : order) {
      const RECT rect = screenRect(part);
      if (PtInRect(&rect, point)) {
        *out = makeFragment(part);
        break;
      }
    }
    return S_OK;
  }
  // Null unless a dialog is up and its button holds focus; no other part can take focus.
  HRESULT STDMETHODCALLTYPE GetFocus(IRawElementProviderFragment** out) override {
    if (!out) return E_POINTER;
    const AccessibleTree tree = accessibleTree();
    *out = tree.dialog && tree.dialog->button.focused ? makeFragment(Part::Button) : nullptr;
    return S_OK;
  }

  // IRangeValueProvider: the bar, read-only, 0 to 100 as it reads.
  HRESULT STDMETHODCALLTYPE SetValue(double) override { return uia::kInvalidOperation; }
  // Read from the tree at each call, so it never lags behind raiseProgress.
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
  // Both changes are 0 because the bar is read-only and offers no stepping.
  HRESULT STDMETHODCALLTYPE get_Maximum(double* value) override { return give(value, 100); }
  HRESULT STDMETHODCALLTYPE get_Minimum(double* value) override { return give(value, 0); }
  HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) override { return give(value, 0); }
  HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) override { return give(value, 0); }

  // IValueProvider: the bar's percentage as it reads ("57%"), read-only.
  // Readers that speak a progress bar's text use it; so do clients that
  // lack the RangeValue pattern (Wine's).
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR) override { return uia::kInvalidOperation; }
  // A failed BSTR allocation comes back null and is reported as out of memory.
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) override {
    if (!value) return E_POINTER;
    *value = bstr(percentValue(accessibleTree().progress));
    return *value ? S_OK : E_OUTOFMEMORY;
  }

  // IInvokeProvider: the dialog's button. The press runs on the UI thread as
  // Space would run it; the process ends there with status 1.
  HRESULT STDMETHODCALLTYPE Invoke() override {
    // Refuses with element-not-available once the dialog is gone, matching the other dialog
    // elements.
    if (!accessibleTree().dialog) return uia::kElementNotAvailable;
    pressDialogButton();
    return S_OK;
  }

 private:
  // Shared by the constant range getters: checks the out pointer, then writes the value.
  static HRESULT give(double* out, double value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
  }

  // Private, so elements cannot live on the stack or be deleted except through Release.
  ~Element() = default;

  // Fixed for the element's life: an element is its part and nothing else.
  const Part part_;
  std::atomic<ULONG> references_{1};
};

// ---- Events ------------------------------------------------------------------------------

// An element made for one event and let go after it.
struct EventSource {
  // Takes the single reference from make and releases it when the source leaves scope, so elements
  // made for events do not pile up.
  explicit EventSource(Part part) : element(Element::make(part)) {}
  ~EventSource() { element->Release(); }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;
  IRawElementProviderSimple* element;
};

// The VARIANTs are passed by value; the caller keeps ownership and clears them afterwards.
void raisePropertyChange(Part part, PROPERTYID property, VARIANT before, VARIANT after) {
  EventSource source(part);
  provider().uia.raisePropertyChangedEvent(source.element, property, before, after);
}

// The "before" value is the status last announced. The caller stores the new status only after
// this returns, so the order of calls matters.
void raiseStatus(Provider& p, const AccessibleTree& tree) {
  VARIANT before, after;
  setString(&before, p.status);
  setString(&after, tree.status);
  raisePropertyChange(Part::Status, uia::kNameProperty, before, after);
  // Frees the two BSTRs that setString allocated.
  VariantClear(&before);
  VariantClear(&after);
  EventSource status(Part::Status);
  // Optional export, checked here because loadFunctions does not require it.
  if (p.uia.raiseNotificationEvent) {
    BSTR text = bstr(tree.status);
    BSTR activity = SysAllocString(L"status");
    p.uia.raiseNotificationEvent(status.element, uia::kNotificationKindOther,
                                 uia::kNotificationProcessingCurrentThenMostRecent, text, activity);
    SysFreeString(activity);
    SysFreeString(text);
  } else {
    // Systems without notifications speak a live region's changes instead.
    p.uia.raiseAutomationEvent(status.element, uia::kLiveRegionChangedEvent);
  }
}

void raiseProgress(Provider& p, const AccessibleTree& tree) {
  VARIANT before, after;
  setDouble(&before, p.progress);
  setDouble(&after, tree.progress);
  raisePropertyChange(Part::Bar, uia::kRangeValueValueProperty, before, after);
  setString(&before, percentValue(p.progress));
  setString(&after, percentValue(tree.progress));
  raisePropertyChange(Part::Bar, uia::kValueValueProperty, before, after);
  VariantClear(&before);
  VariantClear(&after);
}

// The runtime ID matches what GetRuntimeId gives the dialog: {kAppendRuntimeId, 3}.
void raiseDialogShown(Provider& p) {
  EventSource dialog(Part::Dialog);
  int runtimeId[] = {uia::kAppendRuntimeId, static_cast<int>(Part::Dialog)};
  p.uia.raiseStructureChangedEvent(dialog.element, uia::kStructureChildAdded, runtimeId, 2);
  p.uia.raiseAutomationEvent(dialog.element, uia::kWindowOpenedEvent);
  // The alert makes readers speak the heading and the message at once.
  p.uia.raiseAutomationEvent(dialog.element, uia::kSystemAlertEvent);
}

// Announces the focus move both as a property change from false to true and as a focus-changed
// event.
void raiseButtonFocused(Provider& p) {
  EventSource button(Part::Button);
  VARIANT before, after;
  setBool(&before, false);
  setBool(&after, true);
  p.uia.raisePropertyChangedEvent(button.element, uia::kHasKeyboardFocusProperty, before, after);
  p.uia.raiseAutomationEvent(button.element, uia::kAutomationFocusChangedEvent);
}

// Raised on the root rather than the dialog, because a dialog element answers not-available once
// closed. The runtime ID names the child that was removed.
void raiseDialogClosed(Provider& p) {
  int runtimeId[] = {uia::kAppendRuntimeId, static_cast<int>(Part::Dialog)};
  p.uia.raiseStructureChangedEvent(p.root, uia::kStructureChildRemoved, runtimeId, 2);
}

}  // namespace

// Starting a second time does nothing. If the window handle or a required function is missing,
// root stays null, every other entry point returns at once and answerGetObject declines. Status
// and progress are seeded here so the first change event carries a real "before" value.
void accessibilityStart(GLFWwindow* window) {
  Provider& p = provider();
  if (p.root) return;
  const HWND handle = glfwGetWin32Window(window);
  if (!handle || !loadFunctions(p)) return;  // the tree stays unoffered; the window works as before
  // Copied into an atomic for other threads, and refreshed at each change in case the scale has
  // moved.
  p.scale = ui().scale;
  const AccessibleTree tree = accessibleTree();
  p.status = tree.status;
  p.progress = tree.progress;
  p.root = Element::make(Part::Window);
  p.window = handle;
}

// Events are raised only while clients listen, but the stored status and progress are updated
// anyway, so a client that starts listening later still gets correct "before" values.
void accessibilityChanged(const AccessibleTree& tree, AccessibleEvent event) {
  Provider& p = provider();
  if (!p.root) return;
  p.scale = ui().scale;
  const bool listening = p.uia.clientsAreListening();
  switch (event) {
    case AccessibleEvent::StatusChanged:
      if (listening) raiseStatus(p, tree);
      p.status = tree.status;
      break;
    case AccessibleEvent::ProgressChanged:
      if (listening) raiseProgress(p, tree);
      p.progress = tree.progress;
      break;
    case AccessibleEvent::DialogShown:
      if (listening) raiseDialogShown(p);
      break;
    case AccessibleEvent::ButtonFocused:
      if (listening) raiseButtonFocused(p);
      break;
    case AccessibleEvent::DialogClosed:
      if (listening) raiseDialogClosed(p);
      break;
  }
}

// The window is cleared first, so element calls racing with this see no window: bounds come back
// empty and there is no host. Returning a null provider for the window tells UI Automation the
// window has no provider any more.
void accessibilityStop() {
  Provider& p = provider();
  if (!p.root) return;
  const HWND window = p.window.exchange(nullptr);
  // Clients let go of the window's elements: UI Automation hears that the
  // window has no provider any more.
  p.uia.returnRawElementProvider(window, 0, 0, nullptr);
  if (p.uia.disconnectProvider) p.uia.disconnectProvider(p.root);
  // Drops the root's single reference from make; elements still held by clients keep only their
  // own references.
  p.root->Release();
  p.root = nullptr;
}

// Returns true with *result set when it answers the window's object request, and false to leave
// the request to the window's default handling. The lParam is cast to LONG because object IDs are
// 32-bit signed values, and OBJID_CLIENT is negative.
bool answerGetObject(HWND window, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  Provider& p = provider();
  if (!p.root || window != p.window.load()) return false;
  const LONG object = static_cast<LONG>(lParam);
  if (object == uia::kRootObjectId) {
    *result = p.uia.returnRawElementProvider(window, wParam, lParam, p.root);
    return true;
  }
  if (object == OBJID_CLIENT) {
    // Windows answers MSAA's request for the client area with its bridge to
    // the same elements; a system without one leaves it to the window.
    const LRESULT bridged = p.uia.returnRawElementProvider(window, wParam, lParam, p.root);
    // Zero means nothing was bridged, so the request falls back to the window.
    if (bridged == 0) return false;
    *result = bridged;
    return true;
  }
  return false;
}

// UI Automation clients do not take the window's keys.
bool accessibilityKey(const AccessibleKey&) { return false; }

}  // namespace gui::platform

/*
 * Declares just enough of the UI Automation client COM interfaces and numeric ids for tests to use
 * them. Calls through these interfaces go by vtable slot, not by name. Declaring every earlier
 * method, even one the tests never call, keeps each method the tests do call at the same position
 * as in the real interface.
 */
#pragma once
// The UI Automation client interfaces as far as the tests use them. MinGW-w64's
// headers do not declare them; each interface here is the leading part of
// Windows' own, in its order, and only that part is ever called.
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

namespace uiaclient {

// Forward declaration, so that ITreeWalker's methods can take and return elements before IElement
// is defined.
struct IElement;

// Each walker method takes an element and writes a related element to its out parameter. Only
// these five slots after IUnknown are declared.
MIDL_INTERFACE("4042c624-389c-4afc-a630-9df854a541fc")
ITreeWalker : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetParentElement(IElement * element, IElement * *parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFirstChildElement(IElement * element, IElement * *first) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastChildElement(IElement * element, IElement * *last) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNextSiblingElement(IElement * element, IElement * *next) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreviousSiblingElement(IElement * element, IElement * *previous) = 0;
};

// The unnamed parameters mark slots declared only to hold their place. Removing
// FindFirstBuildCache, for example, would make a call to GetCurrentPropertyValue land on the wrong
// method.
MIDL_INTERFACE("d22108aa-8ac5-49a5-837b-37bbb3d7591e")
IElement : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(SAFEARRAY * *id) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirst(int scope, IUnknown* condition, IElement** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAll(int scope, IUnknown* condition, IUnknown** found) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, IUnknown*, IUnknown*, IElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, IUnknown*, IUnknown*, IUnknown**) = 0;
  virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(IUnknown*, IElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int property, BOOL ignoreDefault, VARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int, BOOL, VARIANT*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int pattern, REFIID iid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int, REFIID, void**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int pattern, IUnknown** object) = 0;
};

// The ten methods before get_ControlViewWalker must stay in this order, so that the three walker
// getters sit at their own slots.
MIDL_INTERFACE("30cbe57d-d9d0-452a-ab13-7ac5ac4825ee")
IAutomation : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CompareElements(IElement*, IElement*, BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(SAFEARRAY*, SAFEARRAY*, BOOL*) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElement(IElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IElement** element) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT, IElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(IElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(IUnknown*, IElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(HWND, IUnknown*, IElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT, IUnknown*, IElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(IUnknown*, IElement**) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(IUnknown*, ITreeWalker**) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(ITreeWalker** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker(ITreeWalker** walker) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(ITreeWalker** walker) = 0;
};

// It has a single method after IUnknown, so only its first slot matters.
MIDL_INTERFACE("fb377fbe-8ea6-46d5-9c73-6499642d3059")
IInvokePattern : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

// A class id, kept apart from the interface ids that follow; it is declared as a constant struct
// so it can be passed where a CLSID reference is expected.
constexpr CLSID kClsidAutomation = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// The same id as in IAutomation's MIDL_INTERFACE string, written as an IID value that can be
// passed where a REFIID is expected.
constexpr IID kIidAutomation = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// The same id as in IInvokePattern's declaration, suited to the iid argument of
// GetCurrentPatternAs.
constexpr IID kIidInvokePattern = {0xfb377fbe, 0x8ea6, 0x46d5, {0x9c, 0x73, 0x64, 0x99, 0x64, 0x2d, 0x30, 0x59}};

// A pattern id, passed as the int pattern argument of GetCurrentPatternAs or GetCurrentPattern.
constexpr int kInvokePattern = 10000;
// These are property ids for the int property argument of GetCurrentPropertyValue. The value comes
// back in a VARIANT, and the caller has to check its vt before reading it.
constexpr int kControlTypeProperty = 30003;
constexpr int kNameProperty = 30005;
constexpr int kHasKeyboardFocusProperty = 30008;
constexpr int kIsKeyboardFocusableProperty = 30009;
constexpr int kRangeValueValueProperty = 30047;
constexpr int kRangeValueIsReadOnlyProperty = 30048;
constexpr int kRangeValueMaximumProperty = 30050;

// These are control-type values, the kind of number read through kControlTypeProperty.
constexpr int kButton = 50000;
constexpr int kProgressBar = 50012;
constexpr int kText = 50020;
constexpr int kWindow = 50032;

}  // namespace uiaclient

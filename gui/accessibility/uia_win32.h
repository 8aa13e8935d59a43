/*
 * Supplies the UI Automation provider and its events with the pattern interfaces the elements
 * implement, the numbers they answer and raise with, and a table of entry points into
 * uiautomationcore.dll. Each interface's methods are declared in the order that fixes its virtual
 * table, which is the layout clients call through. Element matches requested interface identifiers
 * against the GUID constants by value and switches on the pattern, property, control type and
 * event numbers. Every pointer in Functions starts null, and callers test the optional ones before
 * use, as raiseUiaEvents does with raiseNotificationEvent.
 */
#pragma once
// The parts of Windows' UI Automation API that this program uses and that
// MinGW-w64's headers lack (or declare in a form C++ cannot read): two
// pattern interfaces, the identifiers, and the functions of
// uiautomationcore.dll, which is loaded at run time.
#include <windows.h>
#include <ole2.h>
#include <uiautomationcore.h>

namespace gui::uia {

// ---- Pattern interfaces ------------------------------------------------------------

MIDL_INTERFACE("36dc7aef-33e6-4691-afe1-2be7274b3d33")
IRangeValueProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* readOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Maximum(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Minimum(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_LargeChange(double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_SmallChange(double* value) = 0;
};

// get_IsReadOnly has the same name and signature here as in IRangeValueProvider, so Element's
// single override answers both. SetValue and get_Value differ in their parameter types, so Element
// overloads them.
MIDL_INTERFACE("c7935180-6fb3-4201-b174-7df73adbf64a")
IValueProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(BSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* readOnly) = 0;
};

// The button's pattern has a single method, which Element implements as the dialog's press.
MIDL_INTERFACE("54fcb24b-e18e-47a2-b4d3-eccbe77599a2")
IInvokeProvider : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

// QueryInterface compares these by value; a request matches only if its identifier equals one of
// them exactly.
constexpr GUID kIidRangeValueProvider = {0x36dc7aef, 0x33e6, 0x4691, {0xaf, 0xe1, 0x2b, 0xe7, 0x27, 0x4b, 0x3d, 0x33}};
constexpr GUID kIidValueProvider = {0xc7935180, 0x6fb3, 0x4201, {0xb1, 0x74, 0x7d, 0xf7, 0x3a, 0xdb, 0xf6, 0x4a}};
constexpr GUID kIidInvokeProvider = {0x54fcb24b, 0xe18e, 0x47a2, {0xb4, 0xd3, 0xec, 0xcb, 0xe7, 0x75, 0x99, 0xa2}};
constexpr GUID kIidRawElementProviderSimple = {0xd6dd68d1, 0x86fd, 0x4332, {0x86, 0x66, 0x9a, 0xbe, 0xde, 0xa2, 0xd2, 0x4c}};
constexpr GUID kIidRawElementProviderFragment = {0xf7063da8, 0x8359, 0x439c, {0x92, 0x97, 0xbb, 0xc5, 0x29, 0x9a, 0x7d, 0x87}};
constexpr GUID kIidRawElementProviderFragmentRoot = {0x620ce2a5, 0xab8f, 0x40a9, {0x86, 0xcb, 0xde, 0x3c, 0x75, 0x59, 0x9b, 0x58}};

// ---- Identifiers ---------------------------------------------------------------------

constexpr LONG kRootObjectId = -25;  // UiaRootObjectId
// This leads every part's runtime id in GetRuntimeId and in the dialog's structure-change events,
// followed by the part's UiaPart value.
constexpr int kAppendRuntimeId = 3;  // UiaAppendRuntimeId

// GetPatternProvider compares against these; the value pattern and the range value pattern are
// both given only to the bar.
constexpr PATTERNID kInvokePattern = 10000;
constexpr PATTERNID kValuePattern = 10002;
constexpr PATTERNID kRangeValuePattern = 10003;

// Returned by controlType: the window and the dialog share kWindow, and the status and the message
// share kText.
constexpr CONTROLTYPEID kButton = 50000;
constexpr CONTROLTYPEID kProgressBar = 50012;
constexpr CONTROLTYPEID kText = 50020;
constexpr CONTROLTYPEID kWindow = 50032;

// These are the properties GetPropertyValue switches on; Name, HasKeyboardFocus and the two Value
// ones are also sent in property-changed events.
constexpr PROPERTYID kControlTypeProperty = 30003;
constexpr PROPERTYID kNameProperty = 30005;
constexpr PROPERTYID kHasKeyboardFocusProperty = 30008;
constexpr PROPERTYID kIsKeyboardFocusableProperty = 30009;
constexpr PROPERTYID kIsEnabledProperty = 30010;
constexpr PROPERTYID kAutomationIdProperty = 30011;
constexpr PROPERTYID kIsControlElementProperty = 30016;
constexpr PROPERTYID kIsContentElementProperty = 30017;
constexpr PROPERTYID kValueValueProperty = 30045;
constexpr PROPERTYID kValueIsReadOnlyProperty = 30046;
constexpr PROPERTYID kRangeValueValueProperty = 30047;
constexpr PROPERTYID kRangeValueIsReadOnlyProperty = 30048;
constexpr PROPERTYID kRangeValueMinimumProperty = 30049;
constexpr PROPERTYID kRangeValueMaximumProperty = 30050;
constexpr PROPERTYID kLiveSettingProperty = 30135;
constexpr PROPERTYID kIsDialogProperty = 30174;

// Given as LiveSetting only to the status and the message.
constexpr int kLiveSettingPolite = 1;

// Raised with raiseAutomationEvent: the focus event only for the button, since the window's comes
// from its host.
constexpr EVENTID kAutomationFocusChangedEvent = 20005;
constexpr EVENTID kWindowOpenedEvent = 20016;
constexpr EVENTID kSystemAlertEvent = 20023;
constexpr EVENTID kLiveRegionChangedEvent = 20024;

// The dialog's arrival is raised on the dialog's element; its removal is raised on the root with
// the dialog's runtime id, as that element is gone.
constexpr int kStructureChildAdded = 0;    // StructureChangeType_ChildAdded
constexpr int kStructureChildRemoved = 1;  // StructureChangeType_ChildRemoved

// Passed by raiseStatus as the notification's kind and processing.
constexpr int kNotificationKindOther = 4;
constexpr int kNotificationProcessingCurrentThenMostRecent = 4;

// kElementNotAvailable is returned for a part no longer in the tree, and kInvalidOperation by both
// SetValue methods of the read-only bar.
constexpr HRESULT kElementNotAvailable = static_cast<HRESULT>(0x80040201);  // UIA_E_ELEMENTNOTAVAILABLE
constexpr HRESULT kInvalidOperation = static_cast<HRESULT>(0x80131509);     // UIA_E_INVALIDOPERATION

// ---- uiautomationcore.dll ------------------------------------------------------------

struct Functions {
  // Each pointer has the signature of the uiautomationcore.dll export it stands for, and stays
  // null until set.
  LRESULT(WINAPI* returnRawElementProvider)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*) = nullptr;
  // UiaHost keeps a pointer of this same type, which get_HostRawElementProvider calls for the
  // window's host provider.
  HRESULT(WINAPI* hostProviderFromHwnd)(HWND, IRawElementProviderSimple**) = nullptr;
  HRESULT(WINAPI* raiseAutomationEvent)(IRawElementProviderSimple*, EVENTID) = nullptr;
  HRESULT(WINAPI* raisePropertyChangedEvent)(IRawElementProviderSimple*, PROPERTYID, VARIANT, VARIANT) = nullptr;
  // Takes the runtime id as an int array with its length; the dialog events pass two ints.
  HRESULT(WINAPI* raiseStructureChangedEvent)(IRawElementProviderSimple*, int, int*, int) = nullptr;
  BOOL(WINAPI* clientsAreListening)() = nullptr;
  // Windows 8 and later:
  HRESULT(WINAPI* disconnectProvider)(IRawElementProviderSimple*) = nullptr;
  // Windows 10 1709 and later; Wine has none:
  HRESULT(WINAPI* raiseNotificationEvent)(IRawElementProviderSimple*, int kind, int processing, BSTR text,
                                          BSTR activityId) = nullptr;
};

}  // namespace gui::uia

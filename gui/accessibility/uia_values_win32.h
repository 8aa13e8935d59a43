#pragma once
// The values that UI Automation is given, as the elements answer a property
// and as the events report a change.
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "system/system_win32.h"

namespace gui::platform {

inline BSTR bstr(const std::string& utf8) {
  const std::wstring text = sys::win32::widen(utf8);
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

inline void setString(VARIANT* value, const std::string& utf8) {
  value->vt = VT_BSTR;
  value->bstrVal = bstr(utf8);
}
inline void setInt(VARIANT* value, int number) {
  value->vt = VT_I4;
  value->lVal = number;
}
inline void setBool(VARIANT* value, bool flag) {
  value->vt = VT_BOOL;
  value->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
}
inline void setDouble(VARIANT* value, double number) {
  value->vt = VT_R8;
  value->dblVal = number;
}

// The bar's value as it reads on screen.
inline std::string percentValue(int progress) { return std::to_string(progress) + "%"; }

}  // namespace gui::platform

// The environment on Windows: the process's own, which new processes inherit
// and the system layer reads, and the C runtime's copy, which some libraries
// read; a change goes to both.
#include <windows.h>

#include <stdlib.h>

#include "support/environment.h"
#include "support/win_support.h"

namespace testing_support {

using winsupport::utf8;
using winsupport::wide;

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = wide(name);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(length);
  return utf8(value);
}

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wideName = wide(name);
  const std::wstring wideValue = value ? wide(*value) : std::wstring();
  // The C runtime takes an empty value as "remove".
  _wputenv_s(wideName.c_str(), wideValue.c_str());
  SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

}  // namespace testing_support

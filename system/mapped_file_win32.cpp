// A file's whole content mapped for reading, on Windows: a read-only view of
// the file's section, so that holding it costs no copy.
#include "system/system_platform.h"

#include <windows.h>

namespace sys::platform {

long mapWhole(std::intptr_t handle, const char*& data, std::size_t& size) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length)) return static_cast<long>(GetLastError());
  if (length.QuadPart == 0) return 0;  // an empty file has no view

  const HANDLE section = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const void* view = section ? MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) : nullptr;
  const DWORD error = GetLastError();
  if (section) CloseHandle(section);  // the view keeps the section and the file
  if (!view) return static_cast<long>(error);
  data = static_cast<const char*>(view);
  size = static_cast<std::size_t>(length.QuadPart);
  return 0;
}

void unmap(const char* data, std::size_t) { UnmapViewOfFile(data); }

}  // namespace sys::platform

/* A stand-in for Quorla.exe on Windows: records how it was started into
 * "started.txt" in its working directory (UTF-8) and exits. The file appears
 * complete at once (written aside, then renamed), so a test may read it as
 * soon as it exists. With the argument --wait it then stays running until it
 * is ended, like an application that is in use.
 *
 * Lines:
 *   cmdline=TEXT           the command line, as GetCommandLineW gives it
 *   argc=N
 *   cwd=PATH               the working directory
 *   stdin=NAME MODE        for stdin, stdout, stderr: NAME is the kernel's
 *   stdout=NAME MODE         name of the object (\Device\Null for the null
 *   stderr=NAME MODE         device), "none" without a handle; MODE r, w, rw
 *   probe=inherited|absent whether the handle that the starter named in
 *                          QUORLA_TEST_PROBE (value:name of a named event)
 *                          reached this process
 *   mark=TEXT              QUORLA_TEST_MARK, when set
 *   systemroot=TEXT        SYSTEMROOT, when set
 *   duplicates=N           environment names that occur more than once,
 *                          compared without case
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

typedef NTSTATUS(NTAPI* QueryObject)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);

static QueryObject queryObject(void) {
  return (QueryObject)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject");
}

static void putUtf8(FILE* out, const wchar_t* text, int length) {
  char buffer[8192];
  int size = WideCharToMultiByte(CP_UTF8, 0, text, length, buffer, sizeof buffer - 1, NULL, NULL);
  if (size < 0) size = 0;
  fwrite(buffer, 1, (size_t)size, out);
}

/* The kernel's name of the object behind a handle; empty when it has none. */
static void objectName(HANDLE handle, wchar_t* name, size_t capacity) {
  name[0] = L'\0';
  QueryObject query = queryObject();
  if (!query) return;
  union {
    UNICODE_STRING text;
    unsigned char bytes[4096];
  } info;
  ULONG got = 0;
  if (query(handle, (OBJECT_INFORMATION_CLASS)1 /* ObjectNameInformation */, &info, sizeof info, &got) != 0)
    return;
  size_t length = info.text.Length / sizeof(wchar_t);
  if (length >= capacity) length = capacity - 1;
  if (info.text.Buffer) wmemcpy(name, info.text.Buffer, length);
  name[length] = L'\0';
}

static const char* accessMode(HANDLE handle) {
  QueryObject query = queryObject();
  if (!query) return "-";
  PUBLIC_OBJECT_BASIC_INFORMATION basic;
  ULONG got = 0;
  if (query(handle, ObjectBasicInformation, &basic, sizeof basic, &got) != 0) return "-";
  const int reads = (basic.GrantedAccess & (FILE_READ_DATA | GENERIC_READ)) != 0;
  const int writes = (basic.GrantedAccess & (FILE_WRITE_DATA | GENERIC_WRITE)) != 0;
  return reads && writes ? "rw" : reads ? "r" : writes ? "w" : "-";
}

static void describeStream(FILE* out, const char* label, DWORD which) {
  HANDLE handle = GetStdHandle(which);
  fprintf(out, "%s=", label);
  if (handle == NULL || handle == INVALID_HANDLE_VALUE) {
    fprintf(out, "none -\n");
    return;
  }
  wchar_t name[1024];
  objectName(handle, name, 1024);
  if (name[0]) {
    putUtf8(out, name, (int)wcslen(name));
  } else {
    fprintf(out, "unnamed");
  }
  fprintf(out, " %s\n", accessMode(handle));
}

/* QUORLA_TEST_PROBE=HEX:NAME names a handle value of the starter and the name
 * of the event behind it; the handle reached this process when the same value
 * here names that event. */
static const char* probe(void) {
  const wchar_t* setting = _wgetenv(L"QUORLA_TEST_PROBE");
  if (!setting) return "unset";
  wchar_t* rest = NULL;
  unsigned long long value = wcstoull(setting, &rest, 16);
  if (!rest || *rest != L':') return "unset";
  const wchar_t* expected = rest + 1;
  HANDLE handle = (HANDLE)(ULONG_PTR)value;
  DWORD flags = 0;
  if (!GetHandleInformation(handle, &flags)) return "absent";
  wchar_t name[1024];
  objectName(handle, name, 1024);
  size_t length = wcslen(name), wanted = wcslen(expected);
  if (length >= wanted && wcscmp(name + length - wanted, expected) == 0) return "inherited";
  return "absent";
}

static int duplicateNames(void) {
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return -1;
  int duplicates = 0;
  for (const wchar_t* a = block; *a; a += wcslen(a) + 1) {
    const wchar_t* aEnd = wcschr(a + 1, L'=');
    size_t aLength = aEnd ? (size_t)(aEnd - a) : wcslen(a);
    for (const wchar_t* b = a + wcslen(a) + 1; *b; b += wcslen(b) + 1) {
      const wchar_t* bEnd = wcschr(b + 1, L'=');
      size_t bLength = bEnd ? (size_t)(bEnd - b) : wcslen(b);
      if (aLength == bLength &&
          CompareStringOrdinal(a, (int)aLength, b, (int)bLength, TRUE) == CSTR_EQUAL)
        ++duplicates;
    }
  }
  FreeEnvironmentStringsW(block);
  return duplicates;
}

int main(void) {
  FILE* out = _wfopen(L"started.txt.part", L"wb");
  if (!out) return 2;

  const wchar_t* commandLine = GetCommandLineW();
  fprintf(out, "cmdline=");
  putUtf8(out, commandLine, (int)wcslen(commandLine));
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine, &argc);
  fprintf(out, "\nargc=%d\n", argc);

  wchar_t cwd[MAX_PATH];
  DWORD cwdLength = GetCurrentDirectoryW(MAX_PATH, cwd);
  fprintf(out, "cwd=");
  putUtf8(out, cwd, (int)cwdLength);
  fprintf(out, "\n");

  describeStream(out, "stdin", STD_INPUT_HANDLE);
  describeStream(out, "stdout", STD_OUTPUT_HANDLE);
  describeStream(out, "stderr", STD_ERROR_HANDLE);
  fprintf(out, "probe=%s\n", probe());

  const wchar_t* mark = _wgetenv(L"QUORLA_TEST_MARK");
  if (mark) {
    fprintf(out, "mark=");
    putUtf8(out, mark, (int)wcslen(mark));
    fprintf(out, "\n");
  }
  const wchar_t* systemRoot = _wgetenv(L"SYSTEMROOT");
  if (systemRoot) {
    fprintf(out, "systemroot=");
    putUtf8(out, systemRoot, (int)wcslen(systemRoot));
    fprintf(out, "\n");
  }
  fprintf(out, "duplicates=%d\n", duplicateNames());
  if (fclose(out) != 0) return 2;
  if (!MoveFileExW(L"started.txt.part", L"started.txt", MOVEFILE_REPLACE_EXISTING)) return 2;

  if (argv && argc > 1 && wcscmp(argv[1], L"--wait") == 0) Sleep(INFINITE);
  return 0;
}

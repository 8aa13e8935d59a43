/* Closes the updater's window through the window's own queue, as Windows
 * does: a click on the close box and Alt+F4 put WM_SYSCOMMAND/SC_CLOSE there,
 * a program that ends another's window posts WM_CLOSE. Posts to every
 * visible top-level window titled "Quorla Updater". With close-box it posts
 * nothing and writes where the window's close box is instead ("X Y", screen
 * coordinates), for a test that clicks it.
 *
 *   post_close sc-close|wm-close [--after SIGNAL]
 *   post_close close-box FILE [--after SIGNAL]
 *
 * With --after it first writes SIGNAL.armed and then waits until SIGNAL
 * exists: started ahead, it acts within milliseconds of the test's word
 * instead of after Wine has started a program (seconds under load).
 *
 * Exits 0 when it found a window, 1 when there was none, 2 on a wrong
 * argument.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

struct Close {
  UINT message;
  WPARAM wParam;
  const char* boxFile;  // close-box: where to write the box's place
  int found;
};

// The middle of the close box: the rightmost button of the caption, inside
// the fixed frame of a window that cannot be resized.
static void writeCloseBox(HWND window, const char* file) {
  RECT frame;
  FILE* out = fopen(file, "w");
  if (!out) return;
  GetWindowRect(window, &frame);
  fprintf(out, "%ld %ld\n", frame.right - GetSystemMetrics(SM_CXFIXEDFRAME) - GetSystemMetrics(SM_CXSIZE) / 2 - 1,
          frame.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2);
  fclose(out);
}

static BOOL CALLBACK closeUpdater(HWND window, LPARAM context) {
  struct Close* close = (struct Close*)context;
  wchar_t title[64];
  if (!IsWindowVisible(window) || GetWindowTextW(window, title, 64) == 0) return TRUE;
  if (wcscmp(title, L"Quorla Updater") != 0) return TRUE;
  if (close->boxFile) {
    writeCloseBox(window, close->boxFile);
    close->found = 1;
  } else if (PostMessageW(window, close->message, close->wParam, 0)) {
    close->found = 1;
  }
  return TRUE;
}

// Says it is ready (SIGNAL.armed), then waits for SIGNAL to exist.
static int waitForSignal(const char* signal) {
  char armed[MAX_PATH];
  FILE* out;
  if (snprintf(armed, sizeof armed, "%s.armed", signal) >= (int)sizeof armed) return 0;
  out = fopen(armed, "w");
  if (!out) return 0;
  fclose(out);
  while (GetFileAttributesA(signal) == INVALID_FILE_ATTRIBUTES) Sleep(2);
  return 1;
}

int main(int argc, char** argv) {
  struct Close close = {0, 0, NULL, 0};
  if (argc >= 4 && strcmp(argv[argc - 2], "--after") == 0) {
    if (!waitForSignal(argv[argc - 1])) return 2;
    argc -= 2;
  }
  if (argc == 2 && strcmp(argv[1], "sc-close") == 0) {
    close.message = WM_SYSCOMMAND;
    close.wParam = SC_CLOSE;
  } else if (argc == 2 && strcmp(argv[1], "wm-close") == 0) {
    close.message = WM_CLOSE;
  } else if (argc == 3 && strcmp(argv[1], "close-box") == 0) {
    close.boxFile = argv[2];
  } else {
    return 2;
  }
  EnumWindows(closeUpdater, (LPARAM)&close);
  return close.found ? 0 : 1;
}

#pragma once
// The window procedure's way into the UI Automation provider
// (accessibility_win32.cpp): gui_win32.cpp watches the window's messages.
#include <windows.h>

namespace gui::platform {

// Answers WM_GETOBJECT for UI Automation (and, through UI Automation's own
// bridge, for MSAA clients) once the tree is offered; false when the message
// is left to the window's own procedure.
bool answerGetObject(HWND window, WPARAM wParam, LPARAM lParam, LRESULT* result);

}  // namespace gui::platform

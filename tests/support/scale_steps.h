#pragma once
// The window at each monitor scale, in the order of a user who moves it from
// monitor to monitor: its client size and text size, the same on every
// platform (window_test.cpp under X, windows/gui_win32_test.cpp on Windows).
namespace testing_support {

struct ScaleStep {
  float monitorScale;
  double scale;  // the window's, rounded to a tenth
  int width, height;
  float fontSize;  // 14 units, rounded to whole pixels
};

// 1.25 rounds to 1.3; each step leaves the previous scale behind.
inline constexpr ScaleStep kScaleSteps[] = {
    {1.5f, 1.5, 600, 180, 21}, {1.25f, 1.3, 520, 156, 18}, {1.0f, 1.0, 400, 120, 14}, {2.0f, 2.0, 800, 240, 28},
};

}  // namespace testing_support

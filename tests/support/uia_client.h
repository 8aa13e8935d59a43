#pragma once
// The identifiers of UI Automation that the tests' client reads; MinGW-w64's
// headers lack most of them.
#include <windows.h>

namespace uiaclient {

constexpr int kInvokePattern = 10000;
constexpr int kBoundingRectangleProperty = 30001;
constexpr int kControlTypeProperty = 30003;
constexpr int kNameProperty = 30005;
constexpr int kHasKeyboardFocusProperty = 30008;
constexpr int kIsKeyboardFocusableProperty = 30009;
constexpr int kValueValueProperty = 30045;
constexpr int kRangeValueValueProperty = 30047;
constexpr int kRangeValueIsReadOnlyProperty = 30048;
constexpr int kRangeValueMaximumProperty = 30050;

constexpr int kButton = 50000;
constexpr int kProgressBar = 50012;
constexpr int kText = 50020;
constexpr int kWindow = 50032;

}  // namespace uiaclient

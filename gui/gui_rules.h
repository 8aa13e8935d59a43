#pragma once
// The rules behind the window's size and drawing, as plain functions: the
// layer's files apply them and the tests check them without a display.
#include <string>
#include <vector>

#include "gui/gui.h"

namespace gui {

// Display scale of the monitor times the user's UI-scale preference, rounded
// to one decimal place with halves away from zero.
double windowScale(double monitorScale, double uiScalePreference);
// n units as whole pixels at a scale, rounded up.
int pixels(double units, double scale);
// The UI-scale preference: QUORLA_UI_SCALE when set to a positive number, else 1.
double uiScalePreference();

// Clamps the bar's value into [min, max] (storing it) and gives the filled
// fraction, computed in double precision and rounded to single precision.
float progressFraction(ProgressBar& bar);
// 100 × fraction in single precision, truncated: the number the bar shows.
int wholePercent(float fraction);
// wholePercent(fraction), then "%".
std::string percentText(float fraction);

// The dialog's heading and button in a language ("de", "pt_BR", "ru_RU.UTF-8");
// a region falls back to its language, an unknown language to English.
struct DialogTexts {
  std::string heading;
  std::string button;
};
DialogTexts dialogTexts(const std::string& locale);
// The languages that have their own dialog texts ("de", "ru", ...).
std::vector<std::string> dialogLanguages();

// The error dialog panel's width in units: the message set on one line plus
// 56, at most 600 and 90% of the window, at least the content's minimum width
// plus the rim, never wider than the window.
float dialogPanelWidth(float messageTextWidth, float contentMinWidth, float windowWidth);

}  // namespace gui

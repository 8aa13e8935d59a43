// The window's scale and whole-pixel sizes.
#include <cmath>
#include <cstdlib>
#include <string>

#include "gui/gui_rules.h"
#include "system/system.h"

namespace gui {

double windowScale(double monitorScale, double uiScalePreference) {
  const double tenths = monitorScale * uiScalePreference * 10;
  // The product of two decimal settings lands a hair off the half (1.15 is
  // 1.1499999...); a tolerance keeps halves rounding away from zero.
  return std::copysign(std::floor(std::fabs(tenths) + 0.5 + 1e-9), tenths) / 10;
}

int pixels(double units, double scale) {
  // 400 × 1.3 is 520.0000000000001 in binary: do not round that up to 521.
  return static_cast<int>(std::ceil(units * scale - 1e-9));
}

double uiScalePreference() {
  const std::string setting = sys::environment("QUORLA_UI_SCALE");
  if (setting.empty()) return 1;
  char* end = nullptr;
  const double value = std::strtod(setting.c_str(), &end);
  if (end == setting.c_str() || *end != '\0' || !(value > 0) || !std::isfinite(value)) return 1;
  return value;
}

}  // namespace gui

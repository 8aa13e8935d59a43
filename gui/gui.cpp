// placeholder: replaced by the real GLFW + ImGui implementation
#include "gui/gui.h"
namespace gui {
class Window {};
void post(std::function<void()>) {}
void runPosted() {}
void refresh() {}
bool init(std::string*) { return true; }
Window& newWindow(const std::string&) { static Window w; return w; }
void resize(Window&, float, float) {}
void setFixedSize(Window&) {}
void centerOnScreen(Window&) {}
void setContent(Window&, Label&, ProgressBar&) {}
bool showAndRun(Window&, std::string*) { return true; }
void showErrorDialog(Window&, const std::string&, std::function<void()>) {}
void closeWindow(Window&) {}
double windowScale(double m, double u) { return m * u; }
int pixels(double units, double scale) { return int(units * scale); }
double uiScalePreference() { return 1; }
float progressFraction(ProgressBar&) { return 0; }
std::string percentText(float) { return ""; }
DialogTexts dialogTexts(const std::string&) { return {"Error", "OK"}; }
}  // namespace gui

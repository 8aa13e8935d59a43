// placeholder
#include "gui/gui.h"
namespace gui {
// Reports English whatever the locale variables say; this definition lives in namespace gui, not
// gui::platform.
std::string userLocale() { return "en"; }
}

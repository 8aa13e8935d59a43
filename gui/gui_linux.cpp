// The platform side of the GUI on a Linux desktop: the theme settings, the
// fonts where Linux distributions install them, the user's language from the
// locale variables.
#include <string>
#include <vector>

#include "gui/gui_platform.h"
#include "system/system.h"

namespace gui::platform {

// There is no one desktop-wide switch on Linux: QUORLA_THEME ("dark",
// "light") decides when set, otherwise a GTK theme variant such as
// "Adwaita:dark" is the only widely honoured hint. Light is the default, as
// on a fresh desktop.
bool prefersDarkTheme() {
  const std::string forced = sys::environment("QUORLA_THEME");
  if (forced == "dark") return true;
  if (forced == "light") return false;
  const std::string gtkTheme = sys::environment("GTK_THEME");
  const std::string darkSuffix = ":dark";
  return gtkTheme.size() >= darkSuffix.size() &&
         gtkTheme.compare(gtkTheme.size() - darkSuffix.size(), darkSuffix.size(), darkSuffix) == 0;
}

namespace {

// Where distributions put DejaVu (Debian, Arch, Fedora old and new, local).
std::vector<std::string> dejaVuFiles(const std::string& fileName) {
  return {
      "/usr/share/fonts/truetype/dejavu/" + fileName,
      "/usr/share/fonts/TTF/" + fileName,
      "/usr/share/fonts/dejavu/" + fileName,
      "/usr/share/fonts/dejavu-sans-fonts/" + fileName,
      "/usr/local/share/fonts/" + fileName,
  };
}

}  // namespace

std::vector<std::string> regularFontFiles() { return dejaVuFiles("DejaVuSans.ttf"); }
std::vector<std::string> boldFontFiles() { return dejaVuFiles("DejaVuSans-Bold.ttf"); }

// The locale categories in the order in which gettext consults them for
// messages; LANGUAGE may list several languages, the first one counts.
std::string userLocale() {
  std::string language = sys::environment("LANGUAGE");
  language = language.substr(0, language.find(':'));
  if (!language.empty()) return language;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string value = sys::environment(name);
    if (!value.empty()) return value;
  }
  return "C";
}

void styleNativeWindow(GLFWwindow*, bool) {}

std::optional<SystemColors> highContrastColors() { return std::nullopt; }

}  // namespace gui::platform

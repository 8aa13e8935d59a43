// placeholder
#include "updater/installer.h"
#include "system/system.h"
std::string_view trimSpace(std::string_view t) { return t; }
MaybeError checkSHA256(const std::string&, const std::string&) { return {}; }
MaybeError replaceBinary(const std::string&, const std::string&) { return {}; }
void launchApp(const std::string&) { sys::exitProcess(0); }

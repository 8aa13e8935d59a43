// A font file opened by HarfBuzz, which maps it: on POSIX systems the UTF-8
// path is the file's own name.
#include <hb.h>

#include <string>

#include "gui/text/text_platform.h"

namespace gui::text::platform {

hb_blob_t* openFontFile(const std::string& path) { return hb_blob_create_from_file_or_fail(path.c_str()); }

}  // namespace gui::text::platform

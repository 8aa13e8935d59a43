// What the POSIX file code asks of Linux alone: statx, which tells a mount
// point whose device number is its parent's (a bind mount of the same file
// system).
#include "system/system_platform.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace sys::platform {

bool isMountRoot(int folder) {
  struct statx extra;
  return ::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &extra) == 0 &&
         (extra.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (extra.stx_attributes & STATX_ATTR_MOUNT_ROOT);
}

}  // namespace sys::platform

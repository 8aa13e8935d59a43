// What the POSIX process code asks of Linux alone: glibc's closefrom action
// for posix_spawn.
#include "system/system_platform.h"

#include <spawn.h>

namespace sys::platform {

bool closeFromOnSpawn(posix_spawn_file_actions_t& actions, int lowest) {
  return posix_spawn_file_actions_addclosefrom_np(&actions, lowest) == 0;
}

}  // namespace sys::platform

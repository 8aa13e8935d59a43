// The stand-in on Linux (tests/fake_app/fake_quorla.c): its installation, and
// a descriptor that it must not inherit.
#include "support/stand_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace testing_support {

void installStandIn(const std::string& path) {
  std::filesystem::copy_file(QUORLA_FAKE_APP, path);
  chmod(path.c_str(), 0755);
}

// Without close-on-exec, and above the usual range of descriptors.
StrayHandle::StrayHandle() {
  const int opened = open("/dev/null", O_RDONLY);
  if (opened < 0 || dup2(opened, 200) < 0) throw std::runtime_error("cannot make a stray descriptor");
  close(opened);
  handle_ = 200;
}

StrayHandle::~StrayHandle() { close(static_cast<int>(handle_)); }

}  // namespace testing_support

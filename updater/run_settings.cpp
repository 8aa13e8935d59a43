/*
 * Builds the run's fixed settings once, finds a release file by its use, and picks the API base
 * address from the environment before the build's default.
 */
#include "updater/run_settings.h"

#include "system/system.h"

const RunSettings& runSettings() {
  // Built on the first call and shared by every later one.
  static const RunSettings settings = [] {
    const std::string program = "Quorla.exe";
    const std::string digest = program + ".sha256";
    const std::string staging = "./updates_temp";
    RunSettings s{"dorvak/quorla", "./" + program, staging, {}};
    s.files = {
        {ReleaseFileUse::Program, program, sys::joinPath(staging, program), "Downloading update...", true},
        {ReleaseFileUse::Digest, digest, sys::joinPath(staging, digest), "Loading verification hash...", false},
    };
    return s;
  }();
  return settings;
}

std::size_t releaseFileIndex(ReleaseFileUse use) {
  const std::vector<ReleaseFile>& files = runSettings().files;
  std::size_t i = 0;
  while (i + 1 < files.size() && files[i].use != use) ++i;  // every use has its file above
  return i;
}

const ReleaseFile& releaseFile(ReleaseFileUse use) { return runSettings().files[releaseFileIndex(use)]; }

std::string apiBaseUrl() {
  std::string base = sys::environment("QUORLA_API_BASE_URL");
  // An empty variable counts as unset.
  if (!base.empty()) return base;
#ifdef QUORLA_DEFAULT_API_BASE_URL
  return QUORLA_DEFAULT_API_BASE_URL;  // the build's, from CMake's QUORLA_API_BASE_URL
#else
  return kDefaultApiBaseUrl;
#endif
}

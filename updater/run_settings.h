#pragma once
// What every run is fixed to: where it asks for the release, which of the
// release's files it takes and what it does with each, and where it puts
// them. Paths are relative to the application folder, the run's working
// directory.
#include <cstddef>
#include <string>
#include <vector>

// The API base address when neither the build (CMake's QUORLA_API_BASE_URL)
// nor the environment (the variable of the same name) names another.
inline constexpr char kDefaultApiBaseUrl[] = "https://api.github.com";

// What the run does with one of the release's files once it is staged.
enum class ReleaseFileUse {
  Program,  // checked against the digest, then put in place of the target and started
  Digest,   // read whole and trimmed: the program's expected SHA-256
};

// One file of the release.
struct ReleaseFile {
  ReleaseFileUse use;
  std::string asset;   // the release asset's name
  std::string staged;  // its download, in the staging folder
  std::string status;  // the status line while it downloads
  bool barFollows;     // the progress bar follows its download
};

struct RunSettings {
  std::string repository;          // owner/name on GitHub
  std::string target;              // the program replaced and then started
  std::string stagingFolder;       // the downloads' folder, removed at the end
  std::vector<ReleaseFile> files;  // in the order they are downloaded
};

// The settings of every run.
const RunSettings& runSettings();

// The place of the run's file of `use` in the list, and that file.
std::size_t releaseFileIndex(ReleaseFileUse use);
const ReleaseFile& releaseFile(ReleaseFileUse use);

// The API base address: QUORLA_API_BASE_URL when set, else the build's default.
std::string apiBaseUrl();

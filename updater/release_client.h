#pragma once
// Release access: the lookup of the newest release on the GitHub REST API, the
// choice of its two files, and their download into the staging folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/gui.h"
#include "system/error.h"
#include "system/system.h"
#include "updater/release_json.h"

// The API base address: QUORLA_API_BASE_URL when set, else the build's default.
std::string apiBaseUrl();
// The base address followed by the latest-release path of the repository.
std::string releaseEndpoint();

struct ReleaseInfo {
  GitHubRelease release;
  MaybeError error;
};

// One GET of `url`; the body of the final response, whatever its status, is
// decoded into a GitHubRelease (release_json.h) as it arrives, keeping the last
// asset of each of `assetNames`.
ReleaseInfo fetchReleaseInfo(const std::string& url, const std::vector<std::string>& assetNames);

struct AssetChoice {
  std::string executableURL;
  std::string digestURL;
};

// The digest asset's name for an executable's: the name followed by ".sha256".
std::string digestAssetName(const std::string& executableName);

// The addresses of `executableName` and of its digest asset; a later asset of
// the same name wins. Fails with "Files not found in GitHub Release" when
// either ends up empty.
MaybeError chooseAssets(const GitHubRelease& release, const std::string& executableName,
                        AssetChoice& choice);

// The progress accounting of the executable's download: counts each chunk and
// moves the bar when the length is known.
struct ProgressWriter {
  std::int64_t Total = -1;
  std::int64_t Downloaded = 0;
  gui::ProgressBar* Bar = nullptr;

  std::size_t Write(const char* data, std::size_t size);
};

// Sends the request first, then makes the file and streams the body into it
// while the bar follows. The file is made afresh (sys::createFresh): nothing
// that stood at its name, a link or a pipe, is ever written through. With
// `written`, the file is handed over still open once the body is in, so that
// what was written is read back from the file itself and not by its name.
MaybeError downloadWithProgress(const std::string& path, const std::string& url,
                                gui::ProgressBar& bar, sys::File* written = nullptr);
// Makes the file first, as above, then streams the body into it.
MaybeError downloadFile(const std::string& path, const std::string& url, sys::File* written = nullptr);

#pragma once
// Release access: the lookup of the newest release on the GitHub REST API, the
// choice of the files the run takes, and their download into the staging
// folder.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "system/error.h"
#include "system/system.h"
#include "updater/release_json.h"

// The API base address followed by the latest-release path of the run's
// repository.
std::string releaseEndpoint();

struct ReleaseInfo {
  GitHubRelease release;
  MaybeError error;
};

// One GET of `url`; the body of the final response, whatever its status, is
// decoded into a GitHubRelease (release_json.h) as it arrives, keeping the last
// asset of each of `assetNames`.
ReleaseInfo fetchReleaseInfo(const std::string& url, const std::vector<std::string>& assetNames);

// The names of the run's release files, in the order of the run's list.
std::vector<std::string> releaseAssetNames();

// The address of each of `names`, in their order; a later asset of the same
// name wins. Fails with "Files not found in GitHub Release" when any ends up
// empty.
MaybeError chooseAssets(const GitHubRelease& release, const std::vector<std::string>& names,
                        std::vector<std::string>& urls);

// Where a download's progress goes: told the share of the body received so
// far, from 0 to 1. The run's moves the progress bar; release access knows
// nothing of what shows it.
using ProgressSink = std::function<void(double fraction)>;

// The progress accounting of the executable's download: counts each chunk and
// tells the sink when the length is known.
struct ProgressWriter {
  std::int64_t Total = -1;
  std::int64_t Downloaded = 0;
  ProgressSink Sink;

  std::size_t Write(const char* data, std::size_t size);
};

// Sends the request first, then makes the file and streams the body into it
// while `progress` follows. The file is made afresh (sys::createFresh): nothing
// that stood at its name, a link or a pipe, is ever written through. With
// `written`, the file is handed over still open once the body is in, so that
// what was written is read back from the file itself and not by its name.
MaybeError downloadWithProgress(const std::string& path, const std::string& url,
                                const ProgressSink& progress, sys::File* written = nullptr);
// Makes the file first, as above, then streams the body into it.
MaybeError downloadFile(const std::string& path, const std::string& url, sys::File* written = nullptr);

/*
 * Looks up the newest release, picks the download address of each configured asset, and streams
 * files to disk. fetchReleaseInfo hands the response body to decodeRelease, and chooseAssets maps
 * the run's asset names to addresses in list order. downloadWithProgress and downloadFile both
 * copy through copyBody; they differ in whether the request or the file comes first, and only the
 * former drives a ProgressWriter. On success with `written`, the still-open file is moved to the
 * caller.
 */
#include "updater/release_client.h"

#include <vector>

#include "http/http.h"
#include "system/system.h"
#include "updater/run_settings.h"

namespace {

constexpr std::size_t kChunkSize = 32 * 1024;

// Copies the body into the file through a 32 KiB buffer; each chunk goes to
// `progress` first when one is given.
MaybeError copyBody(http::Response& body, sys::File& file, ProgressWriter* progress) {
  std::vector<char> buffer(kChunkSize);
  for (;;) {
    http::ReadResult r = body.read(buffer.data(), buffer.size());
    // Bytes that arrive together with an error are written before the error is returned; a read of
    // zero bytes with no error is the end of the body.
    if (r.count > 0) {
      if (progress) progress->Write(buffer.data(), r.count);
      if (MaybeError error = file.write(buffer.data(), r.count)) return error;
    }
    if (r.error) return r.error;
    if (r.count == 0) return {};
  }
}

}  // namespace

std::string releaseEndpoint() { return apiBaseUrl() + "/repos/" + runSettings().repository + "/releases/latest"; }

ReleaseInfo fetchReleaseInfo(const std::string& url, const std::vector<std::string>& assetNames) {
  ReleaseInfo info;
  http::GetResult got = http::defaultClient().get(url);
  if (got.error) {
    info.error = got.error;
    return info;
  }
  info.error = decodeRelease(*got.response, assetNames, info.release);
  return info;  // the response closes here, its rest unread
}

std::vector<std::string> releaseAssetNames() {
  std::vector<std::string> names;
  for (const ReleaseFile& file : runSettings().files) names.push_back(file.asset);
  return names;
}

MaybeError chooseAssets(const GitHubRelease& release, const std::vector<std::string>& names,
                        std::vector<std::string>& urls) {
  // Each slot starts empty so that a name no asset matched is caught below. When two assets share
  // a name, the later one overwrites the earlier.
  urls.assign(names.size(), std::string());
  for (const Asset& asset : release.Assets)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (asset.Name == names[i]) urls[i] = asset.URL;
  for (const std::string& url : urls)
    if (url.empty()) return fail("Files not found in GitHub Release");
  return {};
}

std::size_t ProgressWriter::Write(const char*, std::size_t size) {
  Downloaded += static_cast<std::int64_t>(size);
  // Total is the declared length; -1 or 0 means no share is reported. For example, 16384 of 65536
  // bytes gives 0.25.
  if (Total > 0 && Sink) Sink(static_cast<double>(Downloaded) / static_cast<double>(Total));
  return size;
}

MaybeError downloadWithProgress(const std::string& path, const std::string& url,
                                const ProgressSink& progressSink, sys::File* written) {
  http::GetResult got = http::defaultClient().get(url);
  if (got.error) return got.error;
  sys::OpenResult opened = sys::createFresh(path, 0666);
  if (opened.error) return opened.error;
  ProgressWriter progress{got.response->declaredLength(), 0, progressSink};
  MaybeError error = copyBody(*got.response, opened.file, &progress);
  // The file is handed over only on success; on failure it is closed here.
  if (written && !error) {
    *written = std::move(opened.file);
  } else {
    opened.file.close();
  }
  return error;
}

MaybeError downloadFile(const std::string& path, const std::string& url, sys::File* written) {
  sys::OpenResult opened = sys::createFresh(path, 0666);
  if (opened.error) return opened.error;
  http::GetResult got = http::defaultClient().get(url);
  if (got.error) return got.error;
  MaybeError error = copyBody(*got.response, opened.file, nullptr);
  got.response.reset();
  if (written && !error) *written = std::move(opened.file);
  return error;
}

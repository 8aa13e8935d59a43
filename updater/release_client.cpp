// placeholder
#include "updater/release_client.h"
std::string apiBaseUrl() { return QUORLA_DEFAULT_API_BASE_URL; }
std::string releaseEndpoint() { return apiBaseUrl() + "/repos/dorvak/quorla/releases/latest"; }
ReleaseInfo fetchReleaseInfo(const std::string&) { return {{}, fail("not yet")}; }
MaybeError decodeRelease(http::Response&, GitHubRelease&) { return {}; }
MaybeError decodeRelease(std::string_view, GitHubRelease&) { return {}; }
MaybeError chooseAssets(const GitHubRelease&, const std::string&, AssetChoice&) { return {}; }
std::size_t ProgressWriter::Write(const char*, std::size_t n) { return n; }
MaybeError downloadWithProgress(const std::string&, const std::string&, gui::ProgressBar&) { return {}; }
MaybeError downloadFile(const std::string&, const std::string&) { return {}; }

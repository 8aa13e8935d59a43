#pragma once
// The release record and its decoding from the JSON answer of the GitHub
// REST API.
#include <string>
#include <string_view>
#include <vector>

#include "system/error.h"

namespace http {
class Response;
}

struct Asset {
  std::string Name;  // JSON "name"
  std::string URL;   // JSON "browser_download_url"
};

struct GitHubRelease {
  std::vector<Asset> Assets;  // JSON "assets"
};

// Decodes the first JSON value of a body (a response, or text in memory) into
// a release record; whatever follows that value is left unread. Of the
// assets, only the last one of each name in `keptNames` is kept, in the order
// of the answer: the asset choice comes to the same result on them as on all,
// and the body may hold any number of others. Memory stays bounded whatever
// the body holds: skipped members and decoy assets are only checked for their
// syntax, and a kept asset's address may be at most kMaxAddressLength bytes
// long.
MaybeError decodeRelease(http::Response& body, const std::vector<std::string>& keptNames,
                         GitHubRelease& release);
MaybeError decodeRelease(std::string_view body, const std::vector<std::string>& keptNames,
                         GitHubRelease& release);

constexpr std::size_t kMaxAddressLength = 1 << 20;

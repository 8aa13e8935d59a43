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
// a release record; whatever follows that value is left unread.
MaybeError decodeRelease(http::Response& body, GitHubRelease& release);
MaybeError decodeRelease(std::string_view body, GitHubRelease& release);

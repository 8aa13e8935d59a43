// Release metadata that is hostile, through the real updater binary in a
// private X server: huge members, deep nesting, a million assets, bytes that
// are not JSON or not UTF-8, names that are paths, a digest file of 8 MB, and
// download addresses of schemes the client must not speak or with a password
// in them. Every run must end in the error dialog (Tab + Space gives status 1)
// or as stated, and "./Quorla.exe" must stay whole (support/fault_runs.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fault_runs.h"
#include "support/program_test.h"
#include "support/release_server.h"
#include "support/scripted_server.h"

namespace {

using namespace testing_support;

// ---- Release metadata that is hostile ----------------------------------------------------

// The good release's two assets, as JSON array elements.
std::string goodAssets(const ScriptedServer& server) {
  return R"({"name":"Quorla.exe","browser_download_url":")" + server.url("/exe") +
         R"("},{"name":"Quorla.exe.sha256","browser_download_url":")" + server.url("/digest") + R"("})";
}

std::string nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
  std::string text;
  text.reserve((open.size() + close.size()) * depth + inner.size());
  for (int i = 0; i < depth; ++i) text += open;
  text += inner;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

TEST_F(FaultRuns, HostileReleaseMetadata) {
  const FaultCase cases[] = {
      {"HugeMemberNameAndValue",
       releaseIs([](const ScriptedServer&) {
         return "{\"" + std::string(16 << 20, 'n') + "\":\"" + std::string(16 << 20, 'v') + "\",\"assets\":[]}";
       }),
       "Files not found in GitHub Release", End::Dialog},
      {"DeepNestingIsSkipped",
       releaseIs([](const ScriptedServer& s) {
         return "{\"x\":" + nested("[", "", "]", 100'000) + ",\"y\":" + nested("{\"a\":", "1", "}", 100'000) +
                ",\"assets\":[" + goodAssets(s) + "]}";
       }),
       "", End::Success},
      {"DeepNestingThatNeverCloses", releaseIs([](const ScriptedServer&) { return "{\"x\":" + std::string(100'000, '['); }),
       "Failed to retrieve data: unexpected EOF", End::Dialog},
      {"DeepNestingWhereAnAssetBelongs",
       releaseIs([](const ScriptedServer&) { return "{\"assets\":" + nested("[", "", "]", 100'000) + "}"; }),
       "Failed to retrieve data: json: cannot unmarshal array into field GitHubRelease\\.Assets of type Asset",
       End::Dialog},
      {"AMillionAssets",
       releaseIs([](const ScriptedServer& s) {
         std::string json = "{\"assets\":[";
         for (int i = 0; i < 1'000'000; ++i)
           json += R"({"name":"Quorla-)" + std::to_string(i) + R"(.zip","browser_download_url":"http://127.0.0.1:1/)" +
                   std::to_string(i) + "\"},";
         return json + goodAssets(s) + "]}";
       }),
       "", End::Success},
      // A byte-order mark is not JSON: the update must not go on as if it
      // were not there.
      {"ByteOrderMarkBeforeTheRelease",
       releaseIs([](const ScriptedServer& s) { return "\xEF\xBB\xBF{\"assets\":[" + goodAssets(s) + "]}"; }),
       "Failed to retrieve data: invalid character '\xc3\xaf' looking for beginning of value", End::Dialog},
      {"InvalidUtf8InAName",
       releaseIs([](const ScriptedServer&) { return "{\"assets\":[{\"name\":\"Quorla\xff.exe\"}]}"; }),
       "Failed to retrieve data: invalid character '\xc3\xbf' in string literal", End::Dialog},
      {"NulByteInAName",
       releaseIs([](const ScriptedServer&) { return std::string("{\"assets\":[{\"name\":\"Quorla\0.exe\"}]}", 35); }),
       R"(Failed to retrieve data: invalid character '\\x00' in string literal)", End::Dialog},
      {"EscapedNulInAName",
       releaseIs([](const ScriptedServer& s) {
         return R"({"assets":[{"name":"Quorla.exe\u0000","browser_download_url":")" + s.url("/exe") +
                R"("},{"name":"Quorla.exe.sha256","browser_download_url":")" + s.url("/digest") + R"("}]})";
       }),
       "Files not found in GitHub Release", End::Dialog, kReleasePath, "/exe"},
      {"NamesThatArePaths",
       releaseIs([](const ScriptedServer& s) {
         std::string assets;
         for (const char* name : {"../Quorla.exe", "/tmp/Quorla.exe", "updates_temp/../Quorla.exe", "./Quorla.exe",
                                  "Quorla.exe/", "..\\\\Quorla.exe", "../Quorla.exe.sha256"})
           assets += std::string(assets.empty() ? "" : ",") + R"({"name":")" + name + R"(","browser_download_url":")" +
                     s.url("/exe") + "\"}";
         return "{\"assets\":[" + assets + "]}";
       }),
       "Files not found in GitHub Release", End::Dialog, kReleasePath, "/exe"},
      // The mismatch message holds the whole digest file, however long (the
      // release published some other big file as its digest): the dialog
      // still comes up and its button still works.
      {"DigestFileOfEightMegabytes",
       [](ScriptedServer& server) {
         serveGoodRelease(server);
         std::string digest;
         while (digest.size() < 8'000'000) digest += "0123456789abcdef ";
         server.route("/digest", answer(digest));
       },
       "", End::Dialog},
  };
  for (const FaultCase& c : cases) run(c);
}

// Download addresses are used whole, with the two schemes that the client
// speaks, and a password in one never shows.
TEST_F(FaultRuns, HostileDownloadAddresses) {
  const FaultCase cases[] = {
      {"EscapedNulInTheAddress",
       releaseIs([](const ScriptedServer& s) { return releaseJson({s.url("/exe") + "\\u0000.evil", s.url("/digest")}); }),
       R"(parse "http://127\.0\.0\.1:PORT/exe[\s\S]\.evil": malformed address)", End::Dialog, kReleasePath, "/exe"},
      {"FileScheme", releaseIs([](const ScriptedServer& s) { return releaseJson({"file:///etc/passwd", s.url("/digest")}); }),
       R"(Get "file:///etc/passwd": unsupported protocol scheme "file")", End::Dialog},
      {"FtpScheme",
       releaseIs([](const ScriptedServer& s) {
         return releaseJson({"ftp://127.0.0.1:" + std::to_string(s.port()) + "/exe", s.url("/digest")});
       }),
       R"(Get "ftp://127\.0\.0\.1:PORT/exe": unsupported protocol scheme "ftp")", End::Dialog},
      {"NoScheme", releaseIs([](const ScriptedServer& s) { return releaseJson({"download/Quorla.exe", s.url("/digest")}); }),
       R"(Get "download/Quorla\.exe": unsupported protocol scheme "")", End::Dialog},
      {"DataScheme",
       releaseIs([](const ScriptedServer& s) { return releaseJson({"data:application/octet-stream;base64,TVo=", s.url("/digest")}); }),
       R"(parse "data:application/octet-stream;base64,TVo=": missing "//" after the scheme)", End::Dialog},
      {"DigestWithFileScheme",
       releaseIs([](const ScriptedServer& s) { return releaseJson({s.url("/exe"), "file:///etc/hostname"}); }),
       R"(Get "file:///etc/hostname": unsupported protocol scheme "file")", End::Dialog},
      {"UserInfoInTheAddress",
       [](ScriptedServer& server) {
         serveGoodRelease(server);
         server.route(kReleasePath, answerWith([](const ScriptedServer& s) {
                        return releaseJson({"http://quorla:secret@127.0.0.1:" + std::to_string(s.port()) + "/reset",
                                           s.url("/digest")});
                      }));
         server.route("/reset", rawThenReset(""));
       },
       R"(Get "http://quorla:\*\*\*@127\.0\.0\.1:PORT/reset": connection reset by peer)", End::Dialog},
  };
  for (const FaultCase& c : cases) run(c);
}

}  // namespace

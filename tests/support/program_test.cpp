/*
 * Publishes a release into the server's folders, one file for each entry of the run's list, and
 * points the updater at it through a release JSON. ProgramTest's SetUp stops the test when the
 * server failed to start, then puts the old program in the application folder.
 */
#include "support/program_test.h"

#include <utility>

namespace testing_support {

const char* const kOldProgram = "#!/bin/sh\necho the old Quorla\n";

namespace {

// What a file of the release holds when the release is `program`. A file
// whose use the tests do not know yet holds a text of its own.
std::string contentOf(const ReleaseFile& file, const std::string& program) {
  // Uses without a case here fall through to the generic text.
  switch (file.use) {
    case ReleaseFileUse::Program:
      return program;
    case ReleaseFileUse::Digest:
      // The digest file is the program's hex digest followed by one newline.
      return sha256Hex(program) + "\n";
  }
  return "the release's " + file.asset + "\n";
}

}  // namespace

void publishFile(const ReleaseServer& server, ReleaseFileUse use, const std::string& content) {
  const ReleaseFile& file = releaseFile(use);
  // The program is written executable; the other files are not.
  writeFile(server.releaseDir() + "/" + file.asset, content, use == ReleaseFileUse::Program ? 0755 : 0644);
}

void publish(const ReleaseServer& server, const std::string& program) {
  for (const ReleaseFile& file : runSettings().files) publishFile(server, file.use, contentOf(file, program));
}

void publish(const ReleaseServer& server, const std::string& program, const std::string& digestFile) {
  publish(server, program);
  // Written after the full release, so it replaces the computed digest file.
  publishFile(server, ReleaseFileUse::Digest, digestFile);
}

std::string releaseJson(const std::vector<std::string>& addresses) {
  std::string assets;
  const std::vector<ReleaseFile>& files = runSettings().files;
  // Pairs end at the shorter list: three files and two addresses give two assets.
  for (std::size_t i = 0; i < files.size() && i < addresses.size(); ++i)
    assets += std::string(assets.empty() ? "" : ",") + R"({"name":")" + files[i].asset +
              R"(","browser_download_url":")" + addresses[i] + R"("})";
  return R"({"tag_name":"v2","assets":[)" + assets + "]}";
}

std::string publishAddresses(const ReleaseServer& server, const std::vector<std::string>& addresses) {
  writeFile(server.jsonDir() + "/release.json", releaseJson(addresses));
  return server.httpUrl("/json/release?rest=");
}

ProgramTest::ProgramTest(ProgramTestOptions options) : options_(std::move(options)) {}

void ProgramTest::SetUp() {
  // An ASSERT here ends the test before any run when the server is down.
  ASSERT_EQ(server_.startError(), "");
  writeFile(app_ / "Quorla.exe", options_.oldProgram, 0755);
}

}  // namespace testing_support

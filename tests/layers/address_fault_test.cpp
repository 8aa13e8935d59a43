// Download addresses as the client and the release code take them: faults
// the fuzz targets found, against a scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>

#include "gui/gui.h"
#include "http/http.h"
#include "support/files.h"
#include "support/scripted_server.h"
#include "updater/release_client.h"
#include "updater/status_view.h"

namespace {

using testing_support::exists;
using testing_support::ScriptedServer;
using testing_support::TempDir;
using testing_support::answer;

// ---- Decoding and addresses: faults the fuzz targets found ------------------------------------

// A download address is used whole or not at all: one with a NUL byte in it
// (from a \u0000 escape in the release) must not be cut short at the NUL and
// fetched from there.
TEST(AddressFaults, AnAddressWithANulByteIsRefusedNotCutShort) {
  ScriptedServer server;
  server.route("/exe", answer("the executable"));
  const std::string address = server.url("/exe") + std::string(1, '\0') + ".evil";

  http::GetResult got = http::defaultClient().get(address);
  EXPECT_FALSE(got.response) << "the address was fetched";
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->text.rfind("parse \"", 0), 0u) << got.error->text;
  EXPECT_TRUE(server.requested().empty()) << "requested " << server.requested().front();

  // The same through the release: nothing is downloaded.
  TempDir folder;
  gui::ProgressBar bar;
  const MaybeError failed = downloadWithProgress(folder / "Quorla.exe", address, progressOn(bar));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(exists(folder / "Quorla.exe"));
  EXPECT_TRUE(server.requested().empty());
}

// Error texts show an address with its password replaced by "***", also in
// the forms with one or three slashes that curl takes as the usual two.
TEST(AddressFaults, ErrorTextsNeverShowAPassword) {
  const char* const addresses[] = {
      "http://user:secret@127.0.0.1:1/Quorla.exe",
      "http:/user:secret@127.0.0.1:1/Quorla.exe",
      "http:///user:secret@127.0.0.1:1/Quorla.exe",
      "HTTP://user:secret@127.0.0.1:1/?next=http://other:x@h/",
      "ftp://user:secret@127.0.0.1:1/Quorla.exe",
  };
  for (const char* address : addresses) {
    http::GetResult got = http::defaultClient().get(address);
    ASSERT_TRUE(got.error) << address;
    EXPECT_EQ(got.error->text.find("secret"), std::string::npos) << got.error->text;
    EXPECT_NE(got.error->text.find(":***@"), std::string::npos) << got.error->text;
  }
}

}  // namespace

// ProgramTest built for Linux: the updater under test on a private display.
#include "support/program_test.h"
#include "support/updater_target.h"

namespace testing_support {

std::unique_ptr<UpdaterSession> ProgramTest::run(const std::string& apiBase,
                                                 std::map<std::string, std::string> environment) {
  UpdaterSessionOptions options;
  options.apiBase = apiBase;
  options.environment = std::move(environment);
  return run(std::move(options));
}

std::unique_ptr<UpdaterSession> ProgramTest::run(UpdaterSessionOptions options) {
  // An empty working directory falls back to the application folder.
  if (options.workingDirectory.empty()) options.workingDirectory = app_.path();
  // With sharedDisplay the display is made at the first run and kept for later ones; otherwise
  // display_ stays null and each session makes its own.
  if (options_.sharedDisplay && !display_) display_ = std::make_unique<TestDisplay>();
  auto session = display_ ? std::make_unique<UpdaterSession>(*display_, options)
                          : std::make_unique<UpdaterSession>(options);
  // EXPECT rather than ASSERT, so the session is still returned for the test to inspect.
  EXPECT_EQ(session->failure(), "");
  return session;
}

std::map<std::string, std::string> ProgramTest::trustingTheTestAuthority() const {
  // A one-entry map built from the name and value pair.
  return {trustTestAuthorityVariable(server_.certificates().caFile)};
}

}  // namespace testing_support

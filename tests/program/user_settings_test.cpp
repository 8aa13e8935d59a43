// The updater under the user's own settings, through the real binary: the
// proxy settings that the current user keeps in the system (Internet Options,
// in the registry; Windows only), the proxy variables that beat them, and the
// user's language, with the error dialog read back from the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/release_server.h"
#include "support/run_in_process.h"
#include "support/updater_session.h"
#include "support/updater_target.h"

namespace {

using namespace testing_support;

const std::string kOldProgram = "MZ the old program";

class UserSettingsTest : public ProgramTest {
 protected:
  UserSettingsTest() : ProgramTest({kOldProgram}) {}

  void SetUp() override {
    ProgramTest::SetUp();
    program_ = readFile(standInProgram());
    publishFile(server_, ReleaseFileUse::Program, program_);
  }

  void publishDigest(const std::string& digestFile) { publishFile(server_, ReleaseFileUse::Digest, digestFile); }

  std::string proxyAddress() const { return "127.0.0.1:" + std::to_string(server_.port("proxy")); }

  // The targets of the requests the proxy carried.
  std::vector<std::string> throughProxy() const {
    std::vector<std::string> targets;
    for (const LoggedRequest& request : server_.requests("proxy")) targets.push_back(request.target);
    return targets;
  }

  // The run went through, and the proxy carried the lookup and both downloads.
  void expectUpdatedThroughProxy(UpdaterSession& session, const std::string& base) {
    EXPECT_EQ(session.exitStatus(60), 0) << session.output();
    EXPECT_TRUE(readFile(app_ / "Quorla.exe") == program_);
    EXPECT_EQ(throughProxy(), (std::vector<std::string>{base + kReleasePath, base + "/download/Quorla.exe",
                                                        base + "/download/Quorla.exe.sha256"}));
  }

  // The run ended in the dialog (status 1 once dismissed), the proxy unused.
  void expectFailedWithoutProxy(UpdaterSession& session) {
    ASSERT_GT(session.waitForDialog().width, 0) << "no dialog; updater output:\n" << session.output();
    session.dismissDialogWithKeys();
    EXPECT_EQ(session.exitStatus(), 1) << session.output();
    EXPECT_EQ(throughProxy(), std::vector<std::string>{});
    EXPECT_EQ(readFile(app_ / "Quorla.exe"), kOldProgram);
  }

  std::string program_;
};

// ---- The proxy the user set in the system -------------------------------------------

// The current user's proxy settings as Internet Options write them, for the
// life of the object.
class SystemProxySetting {
 public:
  // Flags: 1 direct, 2 fixed proxy, 4 setup script. After the version, the
  // change counter and the flags come the proxy, the bypass list and the
  // script's address, each after its length, then what Windows keeps after
  // them.
  SystemProxySetting(const std::string& proxy, const std::string& bypass = "", const std::string& script = "") {
    std::string blob;
    auto add32 = [&](std::uint32_t value) {
      for (int i = 0; i < 4; ++i) blob += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    add32(0x46);
    add32(1);
    add32(1 | (proxy.empty() ? 0 : 2) | (script.empty() ? 0 : 4));
    for (const std::string& text : {proxy, bypass, script}) {
      add32(static_cast<std::uint32_t>(text.size()));
      blob += text;
    }
    blob += std::string(32, '\0');
    std::string hex;
    for (unsigned char c : blob) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", c);
      hex += digits;
    }
    set_ = runUnderWine({"reg", "add", kKey, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", hex,
                         "/f"}) == 0;
  }
  ~SystemProxySetting() { runUnderWine({"reg", "delete", kKey, "/v", "DefaultConnectionSettings", "/f"}); }
  SystemProxySetting(const SystemProxySetting&) = delete;
  SystemProxySetting& operator=(const SystemProxySetting&) = delete;

  bool set() const { return set_; }

 private:
  static constexpr const char* kKey =
      R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections)";
  bool set_ = false;
};

// Linux has no proxy setting of the user's beyond the variables, which
// http_test.cpp covers.
#define REQUIRE_SYSTEM_PROXY_SETTING() \
  if (!targetIsWindows()) GTEST_SKIP() << "no system proxy setting on " << targetName()

TEST_F(UserSettingsTest, SystemProxyFixedCarriesEveryRequest) {
  REQUIRE_SYSTEM_PROXY_SETTING();
  publishDigest(sha256Hex(program_) + "\n");
  // release.test has a dot, so <local> leaves it to the proxy.
  SystemProxySetting setting(proxyAddress(), "<local>;other.test");
  ASSERT_TRUE(setting.set());
  const std::string base = server_.url("http", "", "release.test");
  auto session = run(base);
  ASSERT_EQ(session->failure(), "");
  expectUpdatedThroughProxy(*session, base);
}

TEST_F(UserSettingsTest, SystemProxyPerSchemeTunnelsHttps) {
  REQUIRE_SYSTEM_PROXY_SETTING();
  publishDigest(sha256Hex(program_) + "\n");
  SystemProxySetting setting("http=127.0.0.1:1;https=" + proxyAddress());
  ASSERT_TRUE(setting.set());
  const std::string base = server_.url("https", "", "release.test");
  auto session = run(base, {trustTestAuthorityVariable(server_.certificates().caFile)});
  ASSERT_EQ(session->failure(), "");
  EXPECT_EQ(session->exitStatus(60), 0) << session->output();
  const std::vector<std::string> tunnels = throughProxy();
  ASSERT_FALSE(tunnels.empty());
  EXPECT_EQ(std::set<std::string>(tunnels.begin(), tunnels.end()),
            std::set<std::string>{"release.test:" + std::to_string(server_.port("https"))});
  std::vector<std::string> paths;
  for (const LoggedRequest& request : server_.requests("https")) paths.push_back(request.path);
  EXPECT_EQ(paths, (std::vector<std::string>{kReleasePath, "/download/Quorla.exe", "/download/Quorla.exe.sha256"}));
}

struct BypassCase {
  const char* name;
  const char* bypass;
  const char* host;  // reached directly, it does not resolve: the run fails
};

void PrintTo(const BypassCase& c, std::ostream* out) { *out << c.name; }

class SystemProxyBypass : public UserSettingsTest, public ::testing::WithParamInterface<BypassCase> {};

TEST_P(SystemProxyBypass, SendsTheHostDirect) {
  REQUIRE_SYSTEM_PROXY_SETTING();
  const BypassCase& c = GetParam();
  publishDigest(sha256Hex(program_) + "\n");
  SystemProxySetting setting(proxyAddress(), c.bypass);
  ASSERT_TRUE(setting.set());
  auto session = run(server_.url("http", "", c.host));
  ASSERT_EQ(session->failure(), "");
  expectFailedWithoutProxy(*session);
}

INSTANTIATE_TEST_SUITE_P(Lists, SystemProxyBypass,
                         ::testing::Values(BypassCase{"Wildcard", "other.test; *.release.test", "api.release.test"},
                                           BypassCase{"LocalNames", "<local>", "releasehost"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserSettingsTest, SystemProxyScriptIsFetchedAndObeyed) {
  REQUIRE_SYSTEM_PROXY_SETTING();
  publishDigest(sha256Hex(program_) + "\n");
  SystemProxySetting setting("", "", server_.httpUrl("/proxy.pac"));
  ASSERT_TRUE(setting.set());
  const std::string base = server_.url("http", "", "release.test");
  auto session = run(base);
  ASSERT_EQ(session->failure(), "");
  expectUpdatedThroughProxy(*session, base);
  std::vector<std::string> direct;
  for (const LoggedRequest& request : server_.requests("http")) direct.push_back(request.path);
  EXPECT_NE(std::find(direct.begin(), direct.end(), "/proxy.pac"), direct.end());
}

TEST_F(UserSettingsTest, SystemProxyScriptIsAskedAgainAfterARedirect) {
  REQUIRE_SYSTEM_PROXY_SETTING();
  publishDigest(sha256Hex(program_) + "\n");
  SystemProxySetting setting("", "", server_.httpUrl("/proxy.pac"));
  ASSERT_TRUE(setting.set());
  // release.test goes through the proxy, which redirects to direct.test: the
  // script says DIRECT for that one, and it does not resolve.
  const std::string location = server_.url("http", kReleasePath, "direct.test");
  const std::string first = server_.url("http", "/redirect/302/1?to=" + urlEncode(location), "release.test");
  auto session = run(first + "&rest=");
  ASSERT_EQ(session->failure(), "");
  ASSERT_GT(session->waitForDialog().width, 0) << "no dialog; updater output:\n" << session->output();
  session->dismissDialogWithKeys();
  EXPECT_EQ(session->exitStatus(), 1);
  EXPECT_EQ(throughProxy(), std::vector<std::string>{first + "&rest=" + kReleasePath});
}

TEST_F(UserSettingsTest, SystemProxyThatIsDownEndsInTheDialog) {
  REQUIRE_SYSTEM_PROXY_SETTING();
  publishDigest(sha256Hex(program_) + "\n");
  SystemProxySetting setting("127.0.0.1:1");
  ASSERT_TRUE(setting.set());
  auto session = run(server_.url("http", "", "release.test"));
  ASSERT_EQ(session->failure(), "");
  expectFailedWithoutProxy(*session);
  EXPECT_TRUE(server_.requests().empty());
}

// On both platforms the variable carries the run; on Windows it also beats a
// system setting that points nowhere.
TEST_F(UserSettingsTest, ProxyVariableBeatsTheSystemSetting) {
  publishDigest(sha256Hex(program_) + "\n");
  std::unique_ptr<SystemProxySetting> setting;
  if (targetIsWindows()) {
    setting = std::make_unique<SystemProxySetting>("127.0.0.1:1");
    ASSERT_TRUE(setting->set());
  }
  const std::string base = server_.url("http", "", "release.test");
  auto session = run(base, {{"HTTP_PROXY", "http://" + proxyAddress()}});
  ASSERT_EQ(session->failure(), "");
  expectUpdatedThroughProxy(*session, base);
}

// ---- The dialog's text in other scripts ---------------------------------------------

// The error dialog with text in scripts that the UI font lacks, read back from
// the screen by tesseract: on Windows the glyphs come from the fonts that
// scripts/test-windows.sh links behind Segoe UI (the FontLink SystemLink
// chain), as on a Windows in those languages. The dialog is shown at twice
// the usual scale; the text to read stands on lines of its own in the digest
// file, so the mismatch message holds it as a paragraph of its own.
struct ReadBackCase {
  const char* name;
  const char* digestText;  // the lines of the digest file the message quotes
  const char* locale;      // LC_ALL ("": none); Wine makes it the user's locale
  const char* language;    // tesseract's
  std::vector<std::string> phrases;
};

void PrintTo(const ReadBackCase& c, std::ostream* out) { *out << c.name; }

// OCR misreads a letter here and there; text drawn as boxes shares nothing.
constexpr double kReadsBack = 0.8;

class DialogReadBack : public UserSettingsTest, public ::testing::WithParamInterface<ReadBackCase> {};

// Reads `phrases` off the dialog that `session` shows, in tesseract's
// `language`, and dismisses it.
void expectDialogReadsBack(UpdaterSession& session, const char* language, const std::vector<std::string>& phrases) {
  ASSERT_GT(session.waitForDialog().width, 0) << "no dialog; updater output:\n" << session.output();
  // The picture once the dialog has settled: its icon shows a frame or two
  // before the panel's text is drawn in full.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Image dialog = session.driver().capture(session.window());

  TempDir work;
  ASSERT_TRUE(dialog.savePng(work / "dialog.png"));
  std::vector<std::string> command{QUORLA_TEST_PYTHON, sourcePath("tests/support/read_back.py"),
                                   work / "dialog.png", language};
  command.insert(command.end(), phrases.begin(), phrases.end());
  ProcessOptions options;
  options.outputFile = work / "read.txt";
  Process reader(command, options);
  ASSERT_EQ(reader.wait(120), 0) << readFile(work / "read.txt");
  std::istringstream lines(readFile(work / "read.txt"));
  for (const std::string& phrase : phrases) {
    double score = 0;
    lines >> score;
    EXPECT_GE(score, kReadsBack) << "looked for: " << phrase << "\nread:\n" << readFile(work / "read.txt");
  }

  session.dismissDialogWithKeys();
  EXPECT_EQ(session.exitStatus(), 1);
}

TEST_P(DialogReadBack, ShowsTheTextInItsScript) {
  const ReadBackCase& c = GetParam();
  // A program of fixed bytes: the message quotes its digest, and the picture
  // is then the same whichever build of the stand-in the tests carry.
  publish(server_, "MZ a release that is never started", std::string("-\n") + c.digestText + "\n-");
  std::map<std::string, std::string> environment{{"QUORLA_UI_SCALE", "2"}};
  if (*c.locale) environment["LC_ALL"] = c.locale;
  auto session = run(server_.httpUrl(), environment);
  ASSERT_EQ(session->failure(), "");
  expectDialogReadsBack(*session, c.language, c.phrases);
}

// A program whose body ends before its declared length reads "unexpected EOF"
// on every platform: over plain HTTP, and over HTTPS closed without TLS's
// closing message (Schannel reports that as a failed receive). The Linux
// program's message is its own run's, in this process; the Windows program's
// is read off its dialog (tesseract passes over the short line in the Linux
// window's smaller picture).
TEST_F(UserSettingsTest, ABodyCutShortReadsUnexpectedEof) {
  const char* const listeners[] = {"http", "https_h1"};
  for (const char* listener : listeners) {
    SCOPED_TRACE(listener);
    const std::string base = server_.url(listener, "", "localhost");
    publishAddresses(server_, {base + "/bytes/100000?cut=30000&abrupt=1", base + "/bytes/64"});
    const std::string apiBase = server_.url(listener, "/json/release?rest=", "localhost");
    const std::map<std::string, std::string> environment{{"QUORLA_UI_SCALE", "2"},
                                                         trustTestAuthorityVariable(server_.certificates().caFile)};
    if (!targetIsWindows()) {
      TempDir twin;
      writeFile(twin / "Quorla.exe", kOldProgram, 0755);
      const StagesOutcome outcome = runStagesIn(twin.path(), apiBase, environment);
      ASSERT_TRUE(outcome.error) << "the run went through";
      EXPECT_EQ(outcome.error->text, "unexpected EOF");
      continue;
    }
    auto session = run(apiBase, environment);
    ASSERT_EQ(session->failure(), "");
    expectDialogReadsBack(*session, "eng", {"Unexpected EOF"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, DialogReadBack,
    ::testing::Values(ReadBackCase{"JapaneseMessage", "ファイルが見つかりません", "", "jpn", {"ファイルが見つかりません"}},
                      ReadBackCase{"ArabicMessage", "لم يتم العثور على الملف", "", "ara", {"لم يتم العثور على الملف"}},
                      ReadBackCase{"JapaneseHeadingAndButton", "ファイル", "ja_JP.UTF-8", "jpn", {"エラー", "OK"}},
                      ReadBackCase{"ArabicHeadingAndButton", "ملف", "ar_SA.UTF-8", "ara", {"خطأ", "موافق"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

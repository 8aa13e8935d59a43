// The error dialog's text in every script, read back from the screen: the
// real updater in a private X server shows a failure message that holds text
// in Japanese, Chinese, Korean, Arabic, Hebrew, Thai or Hindi, alone and
// beside a Latin path or address; tesseract reads the picture in that
// language and the text must be found in what it reads. A message drawn as
// boxes or question marks reads back as nothing like it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gui/text/text_chars.h"
#include "support/files.h"
#include "support/program_test.h"
#include "support/release_server.h"
#include "support/updater_session.h"

namespace {

using namespace testing_support;

// ---- Reading the picture ---------------------------------------------------------

std::string commandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

// What tesseract reads in a picture, in its languages ("jpn+eng"). The picture
// is enlarged first: tesseract reads best at a cap height of 30 pixels or so.
std::string readPicture(const Image& image, const TempDir& dir, const std::string& languages) {
  const std::string shot = dir / "dialog.png", enlarged = dir / "dialog-large.png";
  if (!image.savePng(shot)) return "";
  commandOutput("convert '" + shot + "' -resize 200% -colorspace Gray '" + enlarged + "' 2>/dev/null");
  return commandOutput("tesseract '" + enlarged + "' - -l " + languages + " --psm 6 2>/dev/null");
}

// Text as compared: no white space, no invisible marks, full-width forms as
// their ASCII twins, ASCII letters in lower case, Devanagari letters with a
// nukta as the letter and the nukta.
std::u32string normalised(const std::string& text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) {
    const gui::text::Char c = gui::text::decodeAt(text, at);
    at += c.length;
    char32_t code = c.code;
    if (code <= ' ' || code == 0x3000 || code == 0xA0 || gui::text::isDefaultIgnorable(code)) continue;
    if (code >= 0xFF01 && code <= 0xFF5E) code -= 0xFF01 - 0x21;
    if (code >= 'A' && code <= 'Z') code += 'a' - 'A';
    if (code >= 0x0958 && code <= 0x095F) {
      static const char32_t bases[] = {0x0915, 0x0916, 0x0917, 0x091C, 0x0921, 0x0922, 0x092B, 0x092F};
      out += bases[code - 0x0958];
      code = 0x093C;
    }
    out += code;
  }
  return out;
}

// How well `wanted` is found somewhere in `read`: 1 minus the fewest edits
// that turn some stretch of `read` into `wanted`, per character of `wanted`.
double similarity(const std::string& wanted, const std::string& read) {
  const std::u32string a = normalised(wanted), b = normalised(read);
  if (a.empty()) return 1;
  std::vector<std::size_t> previous(b.size() + 1, 0), current(b.size() + 1);  // a stretch may start anywhere
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(previous, current);
  }
  const std::size_t best = *std::min_element(previous.begin(), previous.end());
  return 1.0 - static_cast<double>(best) / static_cast<double>(a.size());
}

// OCR misreads a letter here and there; text drawn as boxes shares nothing.
constexpr double kReadsBack = 0.8;

// ---- The dialog ------------------------------------------------------------------

class DialogText : public ProgramTest {
 protected:
  DialogText() : ProgramTest({"#!/bin/sh\n"}) {}

  // A release whose digest file holds `digest`: the mismatch message then
  // holds it as the expected text.
  std::string publishDigest(const std::string& digest) {
    publish(server_, "new program\n", digest);
    return server_.httpUrl();
  }

  // A release whose program address holds `path`: the request fails and
  // the message holds the address.
  std::string publishAddress(const std::string& address) {
    return publishAddresses(server_, {address, server_.httpUrl("/bytes/64")});
  }

  // The updater at twice the usual scale.
  std::unique_ptr<UpdaterSession> runAtScaleTwo(const std::string& apiBase,
                                                std::map<std::string, std::string> environment = {}) {
    return run(UpdaterSessionOptions{"", apiBase, 192, std::move(environment)});
  }

  // The dialog as it shows at twice the usual scale, read in a language and English.
  std::string readDialog(const std::string& apiBase, const std::string& language,
                         std::map<std::string, std::string> environment = {}) {
    const auto session = runAtScaleTwo(apiBase, std::move(environment));
    if (!session->failure().empty()) return "";
    const Image dialog = session->waitForDialog();
    EXPECT_GT(dialog.width, 0) << "no dialog; updater output:\n" << session->output();
    if (dialog.width == 0) return "";
    return readPicture(dialog, pictures_, language + "+eng");
  }

  TempDir pictures_;
};

struct ScriptCase {
  const char* name;
  const char* language;               // tesseract's
  std::string digest;                 // what the digest file holds
  std::vector<std::string> phrases;   // each must read back
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

// The text on lines of its own (its own paragraph, which takes its direction
// from its first strong letter), between the message's Russian words.
std::string ownParagraph(const std::string& text) { return "-\n" + text + "\n-"; }

const ScriptCase kScripts[] = {
    {"Japanese", "jpn", ownParagraph("ファイルが見つかりません"), {"ファイルが見つかりません"}},
    {"Chinese", "chi_sim", ownParagraph("文件校验失败请重新下载"), {"文件校验失败请重新下载"}},
    {"Korean", "kor", ownParagraph("파일을 찾을 수 없습니다"), {"파일을 찾을 수 없습니다"}},
    {"Arabic", "ara", ownParagraph("لم يتم العثور على الملف"), {"لم يتم العثور على الملف"}},
    {"Hebrew", "heb", ownParagraph("הקובץ לא נמצא"), {"הקובץ לא נמצא"}},
    {"Thai", "tha", ownParagraph("ไม่พบไฟล์ที่ระบุ"), {"ไม่พบไฟล์ที่ระบุ"}},
    {"Hindi", "hin", ownParagraph("फ़ाइल नहीं मिली"), {"फ़ाइल नहीं मिली"}},
    // Beside a Latin path, in both directions of paragraph.
    {"ArabicAfterPath", "ara", ownParagraph("C:\\Quorla\\Quorla.exe: لم يتم العثور على الملف"),
     {"C:\\Quorla\\Quorla.exe", "لم يتم العثور على الملف"}},
    {"HebrewBeforePath", "heb", ownParagraph("הקובץ לא נמצא: C:\\Quorla\\Quorla.exe"),
     {"הקובץ לא נמצא", "C:\\Quorla\\Quorla.exe"}},
    {"ChineseInPath", "chi_sim", ownParagraph("D:\\更新\\Quorla.exe 拒绝访问"), {"D:\\更新\\Quorla.exe", "拒绝访问"}},
    {"ThaiAfterPath", "tha", ownParagraph("/opt/quorla: ไม่พบไฟล์"), {"/opt/quorla:", "ไม่พบไฟล์"}},
    {"HindiAfterPath", "hin", ownParagraph("C:\\Quorla.exe फ़ाइल नहीं मिली"), {"C:\\Quorla.exe", "फ़ाइल नहीं मिली"}},
    {"KoreanAfterPath", "kor", ownParagraph("C:\\Quorla.exe 파일을 찾을 수 없습니다"),
     {"C:\\Quorla.exe", "파일을 찾을 수 없습니다"}},
};

class ScriptInDialog : public DialogText, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptInDialog, ReadsBack) {
  const ScriptCase& c = GetParam();
  const std::string read = readDialog(publishDigest(c.digest), c.language);
  for (const std::string& phrase : c.phrases)
    EXPECT_GE(similarity(phrase, read), kReadsBack) << "looked for: " << phrase << "\nread:\n" << read;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptInDialog, ::testing::ValuesIn(kScripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogText, AnAddressWithIdeographsReadsBack) {
  // The release's program lies at an address that holds ideographs; the
  // request error names it as it stands.
  const std::string read = readDialog(publishAddress("http://127.0.0.1:1/更新ファイル/Quorla.exe"), "jpn");
  EXPECT_GE(similarity("127.0.0.1:1/", read), kReadsBack) << read;
  EXPECT_GE(similarity("更新ファイル/Quorla.exe", read), kReadsBack) << read;
}

TEST_F(DialogText, AnEightMegabyteMessageShowsAndItsEndCanBeReached) {
  // A digest file of 8 MB of words: the mismatch message quotes it whole and
  // ends with the digest computed of the program.
  std::string digest = "BEGINNING";
  while (digest.size() < 8000000) digest += " lorem ipsum dolor sit amet";
  const auto session = runAtScaleTwo(publishDigest(digest));
  ASSERT_EQ(session->failure(), "");
  const Image first = session->waitForDialog();
  ASSERT_GT(first.width, 0) << "no dialog; updater output:\n" << session->output();
  EXPECT_GE(similarity("BEGINNING lorem ipsum", readPicture(first, pictures_, "eng")), kReadsBack);

  // A click at the foot of the scroll bar brings the end of the message.
  // The bar runs down the message area's right side (units, at scale 2):
  // panel 20..380, rim 4, tight margin 4, bar 10 wide; area from 20 to 88.
  session->driver().focus(session->window());
  session->driver().click(session->window(), 2 * 367, 2 * 86);
  const std::string ending = sha256Hex("new program\n");
  std::string read;
  ASSERT_TRUE(pollUntil(10, [&] {
    read = readPicture(session->driver().capture(session->window()), pictures_, "eng");
    return similarity(ending, read) >= kReadsBack;
  })) << "looked for: " << ending << "\nread:\n" << read;
}

TEST_F(DialogText, WithoutTheSystemFontsTheTextDoesNotReadBack) {
  // The same message with fontconfig knowing no fonts: the ideographs are
  // drawn as boxes, and the comparison must tell.
  writeFile(pictures_ / "fonts.conf", "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  const std::string phrase = "ファイルが見つかりません";
  const std::string read =
      readDialog(publishDigest(ownParagraph(phrase)), "jpn", {{"FONTCONFIG_FILE", pictures_ / "fonts.conf"}});
  EXPECT_LT(similarity(phrase, read), 0.5) << read;
  EXPECT_GE(similarity("Error", read), kReadsBack) << read;  // the picture itself was read
}

}  // namespace

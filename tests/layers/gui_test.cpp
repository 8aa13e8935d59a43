// The rules behind the window and its drawing that need no display: scale and
// sizes, the progress bar's value and text, the dialog's texts and width, the
// UI hand-off's order, and the dialog message's first letter.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gui/gui.h"
#include "gui/gui_platform.h"
#include "gui/gui_rules.h"
#include "gui/text/text_layout.h"
#include "support/environment.h"
#include "updater/status_view.h"

namespace {

// Sets each variable for one test, or unsets it where the value is nullptr;
// all are put back when `env` ends.
void setEach(testing_support::ScopedEnvironment& env, const std::map<std::string, const char*>& values) {
  for (const auto& [name, value] : values) {
    if (value)
      env.set(name, value);
    else
      env.unset(name);
  }
}

TEST(WindowScale, RoundsToOneDecimalWithHalvesAwayFromZero) {
  struct Case {
    double monitor, preference, scale;
  };
  const Case cases[] = {
      {1, 1, 1},        {1.25, 1, 1.3},    {1.5, 1, 1.5},     {1, 1.25, 1.3},  {2, 1, 2},
      {1.04, 1, 1.0},   {1.05, 1, 1.1},    {1.15, 1, 1.2},    {1.25, 1.2, 1.5}, {2, 1.5, 3},
      {1.0416667, 1, 1.0},  // 100 dpi
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(gui::windowScale(c.monitor, c.preference), c.scale)
        << "monitor " << c.monitor << " preference " << c.preference;
}

TEST(WindowScale, ClientSizesInPixelsRoundUp) {
  struct Case {
    double monitor;
    int width, height;
  };
  // The client area is 400 × 120 units.
  const Case cases[] = {{1, 400, 120}, {1.25, 520, 156}, {1.5, 600, 180}, {1.75, 720, 216}, {2, 800, 240}};
  for (const Case& c : cases) {
    const double scale = gui::windowScale(c.monitor, 1);
    EXPECT_EQ(gui::pixels(400, scale), c.width) << c.monitor;
    EXPECT_EQ(gui::pixels(120, scale), c.height) << c.monitor;
  }
  EXPECT_EQ(gui::pixels(401, 1.5), 602);  // 601.5
  EXPECT_EQ(gui::pixels(10, 1.25), 13);   // 12.5
  EXPECT_EQ(gui::pixels(0, 1.5), 0);
}

TEST(WindowScale, UiScalePreferenceFromTheEnvironment) {
  struct Case {
    const char* setting;
    double preference;
  };
  const Case cases[] = {{nullptr, 1}, {"", 1},     {"1.5", 1.5}, {"2", 2},  {"0.75", 0.75},
                        {"0", 1},     {"-1.5", 1}, {"abc", 1},   {"1.5x", 1}, {"nan", 1}};
  for (const Case& c : cases) {
    testing_support::ScopedEnvironment env;
    setEach(env, {{"QUORLA_UI_SCALE", c.setting}});
    EXPECT_DOUBLE_EQ(gui::uiScalePreference(), c.preference) << (c.setting ? c.setting : "(unset)");
  }
}

TEST(ProgressBar, FractionAndPercentText) {
  struct Case {
    double value;
    double storedValue;
    float fraction;
    const char* text;
  };
  const Case cases[] = {
      {0, 0, 0.0f, "0%"},
      {0.5, 0.5, 0.5f, "50%"},
      {0.57, 0.57, 0.57f, "57%"},  // 56 if the product were taken in double precision
      {0.999, 0.999, 0.999f, "99%"},
      {49999999.0 / 50000000.0, 49999999.0 / 50000000.0, 1.0f, "100%"},  // rounds to 1 in single precision
      {1, 1, 1.0f, "100%"},
      {1.1, 1, 1.0f, "100%"},
      {-0.2, 0, 0.0f, "0%"},
      {0.001, 0.001, 0.001f, "0%"},
  };
  for (const Case& c : cases) {
    gui::ProgressBar bar;
    bar.value = c.value;
    const float fraction = gui::progressFraction(bar);
    EXPECT_EQ(fraction, c.fraction) << c.value;
    EXPECT_EQ(bar.value, c.storedValue) << "clamped value of " << c.value;
    EXPECT_EQ(gui::percentText(fraction), c.text) << c.value;
  }
}

TEST(ProgressBar, FractionOfAnotherRange) {
  gui::ProgressBar bar{10, 20, 15};
  EXPECT_EQ(gui::progressFraction(bar), 0.5f);
  bar.value = 25;
  EXPECT_EQ(gui::progressFraction(bar), 1.0f);
  EXPECT_EQ(bar.value, 20);
}

bool sameTexts(const gui::DialogTexts& a, const gui::DialogTexts& b) {
  return a.heading == b.heading && a.button == b.button;
}

TEST(DialogTexts, ARegionOrEncodingFallsBackToItsLanguage) {
  for (const std::string& language : gui::dialogLanguages()) {
    const gui::DialogTexts texts = gui::dialogTexts(language);
    std::string upper = language;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const std::string& locale : {language + "_XX", language + "_XX.UTF-8", language + "_XX@euro",
                                      language + ".UTF-8", language + "-XX", upper + "_xx"})
      EXPECT_TRUE(sameTexts(gui::dialogTexts(locale), texts)) << locale;
  }
}

TEST(DialogTexts, WithoutATranslationTheDialogIsEnglish) {
  const gui::DialogTexts english = gui::dialogTexts("en");
  EXPECT_EQ(english.heading, "Error");
  EXPECT_EQ(english.button, "OK");
  for (const char* locale : {"C", "POSIX", "C.UTF-8", "", "xx_YY", "sw_KE.UTF-8", "am-ET", "_DE", "@euro"})
    EXPECT_TRUE(sameTexts(gui::dialogTexts(locale), english)) << locale;
  // A language is the whole code before the region, not a prefix of it.
  EXPECT_TRUE(sameTexts(gui::dialogTexts("deu_DE"), english));
  EXPECT_TRUE(sameTexts(gui::dialogTexts("d"), english));
}

// Locale names as glibc and Windows give them, each with the row it must
// pick: Chinese by script, written or implied by the region.
TEST(DialogTexts, EachLocaleNamePicksItsRow) {
  struct Case {
    const char* locale;
    const char* row;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", "zh_Hans"}, {"zh-CN", "zh_Hans"},      {"zh_SG.GB18030", "zh_Hans"},
      {"zh", "zh_Hans"},          {"zh-Hans", "zh_Hans"},    {"zh-Hans-HK", "zh_Hans"},
      {"zh-CHS", "zh_Hans"},      {"zh_TW.UTF-8", "zh_Hant"}, {"zh-TW", "zh_Hant"},
      {"zh_HK.UTF-8", "zh_Hant"}, {"zh-MO", "zh_Hant"},      {"zh-Hant", "zh_Hant"},
      {"zh-Hant-TW", "zh_Hant"},  {"zh-CHT", "zh_Hant"},     {"ZH_tw", "zh_Hant"},
      {"ja_JP.UTF-8", "ja"},      {"ja-JP", "ja"},           {"ko-KR", "ko"},
      {"ar-SA", "ar"},            {"ar_EG.UTF-8", "ar"},     {"he-IL", "he"},
      {"he_IL.UTF-8", "he"},      {"fa-IR", "fa"},           {"th-TH", "th"},
      {"hi-IN", "hi"},            {"vi-VN", "vi"},           {"pt-BR", "pt"},
      {"sr-Latn-RS", "en"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(sameTexts(gui::dialogTexts(c.locale), gui::dialogTexts(c.row))) << c.locale;
  // The two Chinese rows and the new languages are rows of their own.
  const gui::DialogTexts english = gui::dialogTexts("en");
  EXPECT_FALSE(sameTexts(gui::dialogTexts("zh_Hans"), gui::dialogTexts("zh_Hant")));
  for (const char* language : {"ja", "zh_Hans", "zh_Hant", "ko", "ar", "he", "fa", "th", "hi", "vi"})
    EXPECT_FALSE(sameTexts(gui::dialogTexts(language), english)) << language;
}

TEST(DialogTexts, EveryTranslationIsInTheFont) {
  ASSERT_TRUE(gui::text::openFonts(gui::platform::regularFontFiles(), gui::platform::boldFontFiles()));
  for (const std::string& language : gui::dialogLanguages()) {
    const gui::DialogTexts texts = gui::dialogTexts(language);
    EXPECT_FALSE(texts.heading.empty()) << language;
    EXPECT_FALSE(texts.button.empty()) << language;
    // Shaped as the dialog shapes them: the updater's fonts, else a system
    // font behind them; no character may come out as the missing glyph (0).
    for (const auto& [text, bold] : {std::pair{texts.heading, true}, std::pair{texts.button, false}}) {
      const gui::text::ShapedLine line =
          gui::text::shapeLine(text, gui::text::startsRightToLeft(text), gui::text::Style{14, bold});
      EXPECT_FALSE(line.glyphs.empty()) << language;
      for (const gui::text::PlacedGlyph& glyph : line.glyphs) EXPECT_NE(glyph.glyph, 0u) << language << ": " << text;
    }
  }
}

TEST(DialogTexts, UserLocaleFollowsTheMessageCategories) {
  struct Case {
    const char *language, *all, *messages, *lang;
    const char* expected;
  };
  const Case cases[] = {
      {"fr:de", "de_DE.UTF-8", "it_IT", "es_ES", "fr"},
      {nullptr, "de_DE.UTF-8", "it_IT", "es_ES", "de_DE.UTF-8"},
      {"", "", "it_IT.UTF-8", "es_ES", "it_IT.UTF-8"},
      {nullptr, nullptr, nullptr, "pt_BR.UTF-8", "pt_BR.UTF-8"},
      {nullptr, nullptr, nullptr, nullptr, "C"},
  };
  for (const Case& c : cases) {
    testing_support::ScopedEnvironment env;
    setEach(env, {{"LANGUAGE", c.language}, {"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}});
    EXPECT_EQ(gui::platform::userLocale(), c.expected);
  }
}

// Linux has no desktop-wide switch: QUORLA_THEME decides, then the GTK
// theme's variant.
TEST(Theme, LinuxOverrideThenTheGtkVariant) {
  struct Case {
    const char *quorlaTheme, *gtkTheme;
    bool dark;
  };
  const Case cases[] = {
      {nullptr, nullptr, false},          {nullptr, "Adwaita:dark", true}, {nullptr, "Adwaita", false},
      {nullptr, "dark", false},           {"dark", nullptr, true},         {"dark", "Adwaita", true},
      {"light", "Adwaita:dark", false},   {"blue", "Adwaita:dark", true},  {"", "Adwaita:dark", true},
  };
  for (const Case& c : cases) {
    testing_support::ScopedEnvironment env;
    setEach(env, {{"QUORLA_THEME", c.quorlaTheme}, {"GTK_THEME", c.gtkTheme}});
    EXPECT_EQ(gui::platform::prefersDarkTheme(), c.dark)
        << (c.quorlaTheme ? c.quorlaTheme : "(unset)") << " / " << (c.gtkTheme ? c.gtkTheme : "(unset)");
  }
}

TEST(DialogPanel, WidthFromTheMessageWithinTheWindow) {
  struct Case {
    float messageWidth, contentMinWidth, windowWidth, panelWidth;
  };
  const Case cases[] = {
      {100, 90, 400, 156},   // message + 56
      {304, 90, 400, 360},   // exactly 90% of the window
      {900, 90, 400, 360},   // at most 90% of the window
      {900, 90, 1000, 600},  // at most 600
      {10, 90, 400, 98},     // never below the content's minimum + the rim
      {10, 500, 400, 400},   // never wider than the window
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(gui::dialogPanelWidth(c.messageWidth, c.contentMinWidth, c.windowWidth), c.panelWidth)
        << c.messageWidth << " in " << c.windowWidth;
}

TEST(HandOff, RunsInOrderFromManyThreads) {
  constexpr int kProducers = 4;
  constexpr int kEach = 5000;
  std::vector<std::pair<int, int>> seen;  // touched by the functions only, on this thread
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([p, &seen] {
      for (int i = 0; i < kEach; ++i) gui::post([p, i, &seen] { seen.emplace_back(p, i); });
    });
  // Drain while the producers still push.
  while (seen.size() < static_cast<std::size_t>(kProducers * kEach)) {
    gui::runPosted();
    std::this_thread::yield();
  }
  for (std::thread& t : producers) t.join();
  gui::runPosted();

  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kProducers * kEach));
  std::vector<int> next(kProducers, 0);
  for (const auto& [producer, index] : seen) {
    ASSERT_EQ(index, next[producer]) << "producer " << producer;
    ++next[producer];
  }
}

TEST(HandOff, WaitsForTheUiThreadAndKeepsTheOrderOfNestedPosts) {
  std::string trace;
  gui::post([&] {
    trace += "a";
    gui::post([&] { trace += "c"; });  // queued behind b
  });
  gui::post([&] { trace += "b"; });
  EXPECT_EQ(trace, "");  // nothing runs until the UI thread drains the queue
  gui::runPosted();
  gui::runPosted();
  EXPECT_EQ(trace, "abc");
}

TEST(HandOff, StatusAndProgressChangesTravelThroughIt) {
  gui::Label status{"Preparing for update..."};
  gui::ProgressBar bar;
  setStatus(status, "Downloading update...");
  setProgress(bar, 0.25);
  setProgress(bar, 0.5);
  EXPECT_EQ(status.text, "Preparing for update...");
  EXPECT_EQ(bar.value, 0);
  gui::runPosted();
  EXPECT_EQ(status.text, "Downloading update...");
  EXPECT_EQ(bar.value, 0.5);
}

TEST(DialogMessage, FirstCharacterInUpperCase) {
  struct Case {
    const char* message;
    const char* shown;
  };
  const Case cases[] = {
      {"open ./Quorla.exe: no such file", "Open ./Quorla.exe: no such file"},
      {"a", "A"},
      {"éclair", "Éclair"},                  // Latin-1
      {"ąb", "Ąb"},                          // Latin Extended-A
      {"αβγ", "Αβγ"},                        // Greek
      {"хеш не совпал", "Хеш не совпал"},    // Cyrillic
      {"Files not found", "Files not found"},
      {"ß", "ß"},                            // no simple upper-case mapping
      {"1 file", "1 file"},
      {"%s and %d", "%s and %d"},
      {"\"quoted\"", "\"quoted\""},
      {"", ""},
      {"\xff" "abc", "\xff" "abc"},          // invalid first byte
      {"\xc3" "abc", "\xc3" "abc"},          // truncated sequence
      {"\xef\xbf\xbd" "abc", "\xef\xbf\xbd" "abc"},  // U+FFFD itself
      {"abc déf", "Abc déf"},                // only the first character
  };
  for (const Case& c : cases) EXPECT_EQ(dialogMessage(c.message), c.shown) << c.message;
}

}  // namespace

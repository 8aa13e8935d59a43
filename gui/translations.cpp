// The error dialog's heading and button in the user's language: one row per
// language, and for Chinese one per script. The words are the ones that the
// systems' own dialogs use. A text outside the updater's fonts is drawn from
// the system's fonts behind them (font_fallback.h).
#include <string>
#include <vector>

#include "gui/gui_rules.h"
#include "system/characters.h"

namespace gui {

namespace {

struct Translation {
  const char* language;  // ISO 639-1, lower case; Chinese with its script
  const char* heading;
  const char* button;
};

// English first: it serves every language without a row.
const Translation kTranslations[] = {
    {"en", "Error", "OK"},        {"de", "Fehler", "OK"},     {"fr", "Erreur", "OK"},
    {"es", "Error", "Aceptar"},   {"it", "Errore", "OK"},     {"pt", "Erro", "OK"},
    {"nl", "Fout", "OK"},         {"sv", "Fel", "OK"},        {"da", "Fejl", "OK"},
    {"nb", "Feil", "OK"},         {"no", "Feil", "OK"},       {"nn", "Feil", "OK"},
    {"fi", "Virhe", "OK"},        {"pl", "Błąd", "OK"},       {"cs", "Chyba", "OK"},
    {"sk", "Chyba", "OK"},        {"hu", "Hiba", "OK"},       {"ro", "Eroare", "OK"},
    {"hr", "Pogreška", "U redu"}, {"sl", "Napaka", "V redu"}, {"lt", "Klaida", "Gerai"},
    {"lv", "Kļūda", "Labi"},      {"et", "Viga", "OK"},       {"tr", "Hata", "Tamam"},
    {"ca", "Error", "D'acord"},   {"el", "Σφάλμα", "OK"},     {"ru", "Ошибка", "OK"},
    {"uk", "Помилка", "OK"},      {"be", "Памылка", "OK"},    {"bg", "Грешка", "OK"},
    {"ja", "エラー", "OK"},       {"zh_Hans", "错误", "确定"}, {"zh_Hant", "錯誤", "確定"},
    {"ko", "오류", "확인"},       {"vi", "Lỗi", "OK"},         {"th", "ข้อผิดพลาด", "ตกลง"},
    {"hi", "त्रुटि", "ठीक है"},      {"ar", "خطأ", "موافق"},      {"fa", "خطا", "تأیید"},
    {"he", "שגיאה", "אישור"},
};

// The subtags of a locale name, POSIX ("zh_TW.UTF-8@euro") or Windows
// ("zh-Hant-TW"), in lower case: language, then script and region if given.
std::vector<std::string> subtags(const std::string& locale) {
  const std::string name = sys::asciiLowered(locale.substr(0, locale.find_first_of(".@")));
  std::vector<std::string> tags;
  for (std::size_t start = 0;;) {
    const std::size_t end = name.find_first_of("_-", start);
    tags.push_back(name.substr(start, end - start));
    if (end == std::string::npos) return tags;
    start = end + 1;
  }
}

// The row of a locale: its language; Chinese by its script, written ("Hant",
// or Windows' older "CHT") or implied by the region (Taiwan, Hong Kong and
// Macao write traditional characters, everyone else simplified).
std::string rowOf(const std::string& locale) {
  const std::vector<std::string> tags = subtags(locale);
  if (tags[0] != "zh") return tags[0];
  for (std::size_t i = 1; i < tags.size(); ++i) {
    if (tags[i] == "hant" || tags[i] == "cht") return "zh_hant";
    if (tags[i] == "hans" || tags[i] == "chs") return "zh_hans";
  }
  for (std::size_t i = 1; i < tags.size(); ++i)
    if (tags[i] == "tw" || tags[i] == "hk" || tags[i] == "mo") return "zh_hant";
  return "zh_hans";
}

}  // namespace

DialogTexts dialogTexts(const std::string& locale) {
  const std::string row = rowOf(locale);
  for (const Translation& t : kTranslations)
    if (row == sys::asciiLowered(t.language)) return {t.heading, t.button};
  return {kTranslations[0].heading, kTranslations[0].button};
}

std::vector<std::string> dialogLanguages() {
  std::vector<std::string> languages;
  for (const Translation& t : kTranslations) languages.push_back(t.language);
  return languages;
}

}  // namespace gui

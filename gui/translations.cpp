// The error dialog's heading and button in the user's language: one row per
// language. A new text must be within the fonts' glyph ranges (fonts.cpp);
// the tests check that it is.
#include <string>
#include <vector>

#include "gui/gui_rules.h"

namespace gui {

namespace {

struct Translation {
  const char* language;  // ISO 639-1, lower case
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
};

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

DialogTexts dialogTexts(const std::string& locale) {
  // "pt_BR.UTF-8@euro" → "pt"; "zh-Hant" → "zh".
  const std::string language = lowerAscii(locale.substr(0, locale.find_first_of("_-.@")));
  for (const Translation& t : kTranslations)
    if (language == t.language) return {t.heading, t.button};
  return {kTranslations[0].heading, kTranslations[0].button};
}

std::vector<std::string> dialogLanguages() {
  std::vector<std::string> languages;
  for (const Translation& t : kTranslations) languages.push_back(t.language);
  return languages;
}

}  // namespace gui

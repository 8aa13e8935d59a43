// The release lookup's decoder over any body: it never crashes, its error
// texts are fit for the dialog, the record and the text do not depend on how
// the body is cut into reads, and it agrees with a plain DOM parse of the same
// bytes on what is JSON, what is a type error, and which assets the choice
// finds. Its syntax check, asked to read every string with its surrogates
// paired, refuses exactly what the DOM parse refuses. Where the DOM parse
// cannot stand in (a number beyond its float type, an unpaired surrogate) the
// decoder is judged by the grammar alone.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http/http.h"
#include "updater/json_syntax.h"
#include "updater/release_client.h"
#include "updater/release_json.h"

namespace {

// The decoder's own number types, so that both read the same numbers.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, long double>;

// A body handed over in reads of varying, mostly small, sizes.
class ChoppedBody final : public http::Response {
 public:
  ChoppedBody(std::string_view text, std::uint64_t seed) : text_(text), state_(seed | 1) {}
  int status() const override { return 200; }
  std::int64_t declaredLength() const override { return -1; }
  http::ReadResult read(char* buffer, std::size_t size) override {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    const std::size_t want = (state_ & 3) == 0 ? 1 + (state_ >> 8) % 4096 : 1 + (state_ >> 8) % 7;
    const std::size_t n = std::min({size, want, text_.size()});
    std::memcpy(buffer, text_.data(), n);
    text_.remove_prefix(n);
    return {n, {}};
  }

 private:
  std::string_view text_;
  std::uint64_t state_;
};

std::uint64_t hashOf(std::string_view text) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  return h;
}

bool isSyntaxError(const std::string& text) {
  return text == "EOF" || text == "unexpected EOF" || text.rfind("invalid character '", 0) == 0;
}
bool isTypeError(const std::string& text) { return text.rfind("json: cannot unmarshal ", 0) == 0; }
bool isEscapeError(const std::string& text) {
  return text.rfind("invalid character '", 0) == 0 &&
         text.find("' in \\u hexadecimal character escape") != std::string::npos;
}

// The assets a run keeps.
const std::vector<std::string> kKeptNames = {"Quorla.exe", "Quorla.exe.sha256"};

// A text the dialog can show as it stands: short, one line, valid UTF-8.
void checkShowable(const std::string& text, std::string_view input) {
  FUZZ_CHECK(!text.empty(), "empty error for %s", fuzz::hexDump(input).c_str());
  FUZZ_CHECK(text.size() < 200, "long error %s", fuzz::hexDump(text).c_str());
  FUZZ_CHECK(fuzz::validUtf8(text), "error not UTF-8: %s", fuzz::hexDump(text).c_str());
  for (unsigned char c : text)
    FUZZ_CHECK(c >= 0x20 && c != 0x7F, "control character in error: %s", fuzz::hexDump(text).c_str());
  FUZZ_CHECK(isSyntaxError(text) || isTypeError(text), "unknown error form: %s", fuzz::hexDump(text).c_str());
}

bool sameRecord(const GitHubRelease& a, const GitHubRelease& b) {
  if (a.Assets.size() != b.Assets.size()) return false;
  for (std::size_t i = 0; i < a.Assets.size(); ++i)
    if (a.Assets[i].Name != b.Assets[i].Name || a.Assets[i].URL != b.Assets[i].URL) return false;
  return true;
}

// Reads every string with its surrogates paired, as the DOM parse does.
class PairedStrings final : public json::Handler {
 public:
  void beginValue(json::Kind) override {}
  json::StringUse beginString(bool) override { return json::StringUse::ReadPaired; }
  void text(const char*, std::size_t) override {}
  void endString() override {}
  void endContainer() override {}
};

// The syntax check over the whole body, on its own: by the grammar alone, or
// with every string read and its surrogates paired.
bool syntaxAccepts(std::string_view body, bool pairedSurrogates) {
  PairedStrings paired;
  json::SyntaxCheck check(pairedSurrogates ? &paired : nullptr);
  for (unsigned char c : body)
    if (!check.take(c)) return false;
  check.end();
  return !check.fault();
}

// The DOM parse, which also tells whether it stopped at a number beyond its
// float type.
struct DomParser : nlohmann::detail::json_sax_dom_parser<Json> {
  using json_sax_dom_parser::json_sax_dom_parser;
  bool numberOutOfRange = false;
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& error) {
    numberOutOfRange = error.id == 406;
    return json_sax_dom_parser::parse_error(position, token, error);
  }
};

// The last asset of each kept name, in the order of the list.
GitHubRelease keptOf(const GitHubRelease& all) {
  GitHubRelease kept;
  for (const Asset& asset : all.Assets) {
    if (std::find(kKeptNames.begin(), kKeptNames.end(), asset.Name) == kKeptNames.end()) continue;
    kept.Assets.erase(std::remove_if(kept.Assets.begin(), kept.Assets.end(),
                                     [&](const Asset& k) { return k.Name == asset.Name; }),
                      kept.Assets.end());
    kept.Assets.push_back(asset);
  }
  return kept;
}

// ---- The DOM oracle -----------------------------------------------------------------

// Simple case folding onto the ASCII keys: A-Z, and the two characters beyond
// ASCII that fold to ASCII letters (KELVIN SIGN to k, LONG S to s).
bool foldsTo(const std::string& name, const char* key) {
  std::string_view rest = name;
  for (const char* k = key; *k; ++k) {
    const fuzz::Char c = fuzz::firstChar(rest);
    if (c.code == fuzz::kBad) return false;
    rest.remove_prefix(c.length);
    char32_t folded = c.code >= 'A' && c.code <= 'Z' ? c.code + 32 : c.code;
    if (folded == 0x212A) folded = 'k';
    if (folded == 0x017F) folded = 's';
    if (folded != static_cast<char32_t>(*k)) return false;
  }
  return rest.empty();
}

enum class Expect { Unknown, Record, TypeError };

// The member of `object` that fills `key`, when exactly one name folds to it.
// Several (their document order is lost in the DOM) leave the outcome unknown.
const Json* member(const Json& object, const char* key, bool& ambiguous) {
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!foldsTo(it.key(), key)) continue;
    if (found) ambiguous = true;
    found = &it.value();
  }
  return found;
}

Expect expectedRecord(const Json& dom, GitHubRelease& out) {
  if (dom.is_null()) return Expect::Record;
  if (!dom.is_object()) return Expect::TypeError;
  bool ambiguous = false;
  const Json* assets = member(dom, "assets", ambiguous);
  if (ambiguous) return Expect::Unknown;
  if (!assets || assets->is_null()) return Expect::Record;
  if (!assets->is_array()) return Expect::TypeError;
  bool typeError = false;
  for (const Json& element : *assets) {
    Asset asset;
    if (element.is_object()) {
      const Json* name = member(element, "name", ambiguous);
      const Json* url = member(element, "browser_download_url", ambiguous);
      if (ambiguous) return Expect::Unknown;
      for (auto [value, field] : {std::pair{name, &asset.Name}, std::pair{url, &asset.URL}}) {
        if (!value || value->is_null()) continue;
        if (value->is_string()) *field = value->get<std::string>();
        else typeError = true;
      }
    } else if (!element.is_null()) {
      typeError = true;
    }
    out.Assets.push_back(std::move(asset));
  }
  return typeError ? Expect::TypeError : Expect::Record;
}

// Whether some object holds a member name twice that fills a field: the DOM
// keeps only the last of them, while a type error in an earlier one still
// counts.
class DuplicateFields : public nlohmann::json_sax<Json> {
 public:
  bool found = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (foldsTo(name, "assets") || foldsTo(name, "name") || foldsTo(name, "browser_download_url"))
      found |= !keys_.back().insert(name).second;
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  std::vector<std::set<std::string>> keys_;
};

// Every string value anywhere in the document.
void collectStrings(const Json& value, std::set<std::string>& out) {
  if (value.is_string()) out.insert(value.get<std::string>());
  if (value.is_structured())
    for (const Json& child : value) collectStrings(child, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  GitHubRelease whole;
  const MaybeError wholeError = decodeRelease(body, kKeptNames, whole);
  if (wholeError) checkShowable(wholeError->text, body);

  // The network hands the body over in pieces of any size.
  GitHubRelease chopped;
  ChoppedBody pieces(body, hashOf(body));
  const MaybeError choppedError = decodeRelease(pieces, kKeptNames, chopped);
  FUZZ_CHECK(wholeError.has_value() == choppedError.has_value() &&
                 (!wholeError || wholeError->text == choppedError->text),
             "reads change the outcome: '%s' vs '%s' for %s",
             wholeError ? wholeError->text.c_str() : "ok", choppedError ? choppedError->text.c_str() : "ok",
             fuzz::hexDump(body).c_str());
  if (!wholeError) FUZZ_CHECK(sameRecord(whole, chopped), "reads change the record for %s", fuzz::hexDump(body).c_str());

  // The first JSON value, as a DOM. The library skips a byte-order mark; the
  // decoder refuses it like any other byte that cannot begin a value.
  Json dom;
  DomParser domParser(dom, /*allow_exceptions=*/false);
  const bool byteOrderMark = body.substr(0, 3) == "\xEF\xBB\xBF";
  const bool isJson = !byteOrderMark &&
                      Json::sax_parse(body.begin(), body.end(), &domParser,
                                      nlohmann::detail::input_format_t::json, /*strict=*/false) &&
                      !domParser.is_errored();
  const bool pairedAccepts = syntaxAccepts(body, true);
  if (domParser.numberOutOfRange) {
    // Only the grammar says what is JSON here, and numbers are never read.
    FUZZ_CHECK(!wholeError || !isSyntaxError(wholeError->text) || !pairedAccepts,
               "refused JSON with '%s': %s", wholeError->text.c_str(), fuzz::hexDump(body).c_str());
    return 0;
  }
  FUZZ_CHECK(pairedAccepts == isJson, "the syntax check %s what the library %s: %s",
             isJson ? "refuses" : "accepts", isJson ? "accepts" : "refuses", fuzz::hexDump(body).c_str());
  if (!isJson && syntaxAccepts(body, false)) {
    // An unpaired surrogate: an error only where a member that is read holds it.
    FUZZ_CHECK(!wholeError || isTypeError(wholeError->text) || isEscapeError(wholeError->text),
               "refused JSON with '%s': %s", wholeError->text.c_str(), fuzz::hexDump(body).c_str());
    return 0;
  }
  if (!isJson) {
    FUZZ_CHECK(wholeError && isSyntaxError(wholeError->text), "accepted what is not JSON (%s): %s",
               wholeError ? wholeError->text.c_str() : "ok", fuzz::hexDump(body).c_str());
    return 0;
  }
  FUZZ_CHECK(!wholeError || !isSyntaxError(wholeError->text), "refused JSON with '%s': %s",
             wholeError->text.c_str(), fuzz::hexDump(body).c_str());

  DuplicateFields duplicates;
  Json::sax_parse(body.begin(), body.end(), &duplicates, nlohmann::detail::input_format_t::json, /*strict=*/false);
  GitHubRelease expected;
  switch (duplicates.found ? Expect::Unknown : expectedRecord(dom, expected)) {
    case Expect::TypeError:
      FUZZ_CHECK(wholeError && isTypeError(wholeError->text), "no type error (%s) for %s",
                 wholeError ? wholeError->text.c_str() : "ok", fuzz::hexDump(body).c_str());
      break;
    case Expect::Record:
      FUZZ_CHECK(!wholeError, "error '%s' for %s", wholeError->text.c_str(), fuzz::hexDump(body).c_str());
      FUZZ_CHECK(sameRecord(whole, keptOf(expected)), "record differs from the DOM for %s", fuzz::hexDump(body).c_str());
      break;
    case Expect::Unknown:
      break;
  }
  if (wholeError) return 0;

  // Whatever was decoded came from the body.
  std::set<std::string> strings;
  collectStrings(dom, strings);
  for (const Asset& asset : whole.Assets) {
    FUZZ_CHECK(asset.Name.empty() || strings.count(asset.Name), "name not in the body: %s",
               fuzz::hexDump(asset.Name).c_str());
    FUZZ_CHECK(asset.URL.empty() || strings.count(asset.URL), "address not in the body: %s",
               fuzz::hexDump(asset.URL).c_str());
  }

  std::vector<std::string> urls;
  if (!chooseAssets(whole, {"Quorla.exe", "Quorla.exe.sha256"}, urls)) {
    FUZZ_CHECK(!urls.at(0).empty() && !urls.at(1).empty(), "empty address chosen");
    bool executable = false, digest = false;
    for (const Asset& asset : whole.Assets) {
      executable |= asset.Name == "Quorla.exe" && asset.URL == urls[0];
      digest |= asset.Name == "Quorla.exe.sha256" && asset.URL == urls[1];
    }
    FUZZ_CHECK(executable && digest, "chosen addresses belong to no asset of that name");
  }
  return 0;
}

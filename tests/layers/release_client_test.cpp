// Release access: choosing the two assets, the lookup over the local release
// server with the decoding of its answer, and the downloads into a folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <utility>
#include <vector>

#include "gui/gui.h"
#include "http/http.h"
#include "support/environment.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/release_server.h"
#include "updater/release_client.h"
#include "updater/status_view.h"

namespace {

using testing_support::base64Url;
using testing_support::kReleasePath;
using testing_support::makeFolder;
using testing_support::patternBytes;
using testing_support::readFile;
using testing_support::ReleaseServer;
using testing_support::ScopedEnvironment;
using testing_support::TempDir;
using testing_support::urlEncode;
using testing_support::writeFile;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Flattens assets into ordered (Name, URL) pairs, so whole lists compare with EXPECT_EQ and print
// readably on failure.
Pairs pairs(const std::vector<Asset>& assets) {
  Pairs out;
  for (const Asset& asset : assets) out.emplace_back(asset.Name, asset.URL);
  return out;
}

using testing_support::errorText;

// A progress bar for one test. The bar's updates are queued for the UI thread;
// this test thread plays that part, and runs what is queued before the bar
// goes away so that nothing is left pointing at it.
struct TestBar {
  // Its value is what the test reads back; updates reach it only through queued work.
  gui::ProgressBar widget;
  // Runs any updates still queued before the widget is destroyed, because they refer to it.
  ~TestBar() { gui::runPosted(); }
  // The returned sink queues updates for the widget rather than setting its value, which is why
  // value() runs the queue first.
  ProgressSink sink() { return progressOn(widget); }
  // Runs the queue before reading, so the value reflects every update posted so far.
  double value() {
    gui::runPosted();
    return widget.value;
  }
};

// ---- decoding ----------------------------------------------------------------

// The names a run keeps: the executable's and its digest's.
const std::vector<std::string> kReleaseNames = {"Quorla.exe", "Quorla.exe.sha256"};

// One body for the decoder and its outcome: an error text, or the assets kept in body order.
struct DecodeCase {
  std::string name;
  std::string body;
  std::string error;  // empty: the body decodes into `assets`
  Pairs assets;       // the last asset of each name kept, in the order of the body
};

// What a decoding case keeps: a run's names and those the case expects.
std::vector<std::string> keptNames(const DecodeCase& c) {
  // Starts from the run's two names and adds each name the case expects, e.g. "a", so the decoder
  // keeps the assets the case checks while other names, like "decoy", are still dropped.
  std::vector<std::string> names = kReleaseNames;
  for (const auto& [name, url] : c.assets) names.push_back(name);
  return names;
}

// Message for a value of the wrong JSON kind at a known place, e.g. typeError("number", "field
// Asset.Name of type string") for {"assets":[{"name":1}]}.
std::string typeError(const std::string& kind, const std::string& where) {
  return "json: cannot unmarshal " + kind + " into " + where;
}

// Built once on first use, in a function-local static whose initialization the language makes
// thread-safe, and shared by reference.
const std::vector<DecodeCase>& decodeCases() {
  // The groups run from bodies that decode, through bodies cut short, malformed bytes and values
  // of the wrong kind, to a syntax error that outranks an earlier type error.
  static const std::vector<DecodeCase> cases = {
      // accepted
      {"exact keys",
       R"({"assets":[{"name":"Quorla.exe","browser_download_url":"https://h/a"},)"
       R"({"name":"Quorla.exe.sha256","browser_download_url":"https://h/b"}]})",
       "",
       {{"Quorla.exe", "https://h/a"}, {"Quorla.exe.sha256", "https://h/b"}}},
      {"keys in other cases", R"({"ASSETS":[{"Name":"a","Browser_Download_URL":"u"}]})", "", {{"a", "u"}}},
      {"keys in mixed case", R"({"AsSeTs":[{"NAME":"a","BROWSER_DOWNLOAD_URL":"u"}]})", "", {{"a", "u"}}},
      {"long s folds to s",
       "{\"a\xC5\xBF\xC5\xBF" "ets\":[{\"name\":\"a\",\"brow\xC5\xBF" "er_download_url\":\"u\"}]}", "",
       {{"a", "u"}}},
      {"long s as an escape", R"({"a\u017f\u017Fets":[{"name":"a","brow\u017fer_download_url":"u"}]})",
       "", {{"a", "u"}}},
      {"kelvin sign member is skipped", R"({"\u212a":[1],"assets":[{"\u212Aname":"x","name":"a"}]})",
       "", {{"a", ""}}},
      {"look-alike letters do not match",
       "{\"assets\":[{\"n\xD0\xB0me\":\"cyrillic a\",\"name \":\"space\",\"name\":\"a\"}]}", "",
       {{"a", ""}}},
      {"escaped key", R"({"\u0061ssets":[{"n\u0061me":"a","browser_download_url":"u"}]})", "",
       {{"a", "u"}}},
      {"escapes in texts",
       R"({"assets":[{"name":"Quorla\u002eexe","browser_download_url":"https:\/\/h\/a?q=\"1\"\\\t"},)"
       R"({"name":"\u00e9\ud83d\ude00\b\f\n\r","browser_download_url":"raw \u00c3 Qu\u00f6rla"}]})",
       "",
       {{"Quorla.exe", "https://h/a?q=\"1\"\\\t"},
        {"\xC3\xA9\xF0\x9F\x98\x80\b\f\n\r", "raw \xC3\x83 Qu\xC3\xB6rla"}}},
      {"utf-8 kept as written", "{\"assets\":[{\"name\":\"Qu\xC3\xB6rla \xE2\x80\x94 \xF0\x9F\x98\x80\"}]}",
       "", {{"Qu\xC3\xB6rla \xE2\x80\x94 \xF0\x9F\x98\x80", ""}}},
      {"null assets", R"({"assets":null})", "", {}},
      {"empty assets", R"({"assets":[]})", "", {}},
      {"null asset", R"({"assets":[null,{"name":"a"}]})", "", {{"", ""}, {"a", ""}}},
      {"null texts", R"({"assets":[{"name":null,"browser_download_url":null}]})", "", {{"", ""}}},
      {"empty asset", R"({"assets":[{}]})", "", {{"", ""}}},
      {"top-level null", "null", "", {}},
      {"top-level null in white space", " \r\n\tnull \n", "", {}},
      {"no assets member", R"({"message":"Not Found","documentation_url":"https://docs"})", "", {}},
      {"unknown members of every type",
       R"({"s":"x\"}]","n":-1.5e+10,"big":1e999,"i":0,"t":true,"f":false,"z":null,)"
       R"("o":{"assets":[1,2],"name":{}},"a":[[],[{}],"x",1,null,{"assets":"no"}],)"
       R"("assets":[{"id":1,"label":null,"uploader":{"name":5,"assets":true},"name":"a",)"
       R"("size":12.5E-3,"browser_download_url":"u","extra":[true,{"k":[]}]}],"asset":"not this",)"
       R"("names":7,"url":8,"browser_download_urls":9})",
       "",
       {{"a", "u"}}},
      {"nested members are not top-level", R"({"author":{"assets":[{"name":"a"}]}})", "", {}},
      {"white space everywhere",
       " \t\r\n{ \"assets\" :\n[ { \"name\" : \"a\" ,\t\"browser_download_url\" : \"u\" } ] } ", "",
       {{"a", "u"}}},
      {"a later member replaces the list",
       R"({"assets":[{"name":"a"},{"name":"x"}],"assets":[{"name":"b"}]})", "", {{"b", ""}}},
      {"a later folded member replaces the list", R"({"assets":[{"name":"a"}],"ASSETS":[]})", "", {}},
      {"a later null empties the list", R"({"assets":[{"name":"a"}],"assets":null})", "", {}},
      {"a later name replaces the name", R"({"assets":[{"name":"a","NAME":"b"}]})", "", {{"b", ""}}},
      {"trailing text", R"({"assets":[{"name":"a"}]} trailing <html>)", "", {{"a", ""}}},
      {"second value ignored", R"({"assets":[{"name":"a"}]}{"assets":[{"name":"b"}]})", "", {{"a", ""}}},
      {"second value malformed", R"({"assets":[]}{"assets":)", "", {}},
      {"trailing bytes after null", "null]]]\x01", "", {}},
      {"trailing binary", std::string("{\"assets\":[]}\0\xff", 15), "", {}},
      // only the last asset of each kept name is kept, whatever else comes
      {"decoys and earlier matches are dropped",
       R"({"assets":[{"name":"Quorla.exe","browser_download_url":"e1"},{"name":"decoy","browser_download_url":"d"},)"
       R"({"name":"Quorla.exe.sha256","browser_download_url":"s"},{"name":"quorla.exe","browser_download_url":"x"},)"
       R"({"browser_download_url":"e2","name":"Quorla.exe"},{"name":"Quorla.exe ","browser_download_url":"y"},)"
       R"(null,{},{"name":"Quorla.exe.sha256.sha256"}]})",
       "", {{"Quorla.exe.sha256", "s"}, {"Quorla.exe", "e2"}}},
      {"a later match with an empty address replaces an earlier one",
       R"({"assets":[{"name":"Quorla.exe","browser_download_url":"e"},{"name":"Quorla.exe"}]})", "",
       {{"Quorla.exe", ""}}},
      {"a name longer than any kept one", R"({"assets":[{"name":"Quorla.exe.sha2567","browser_download_url":"u"}]})",
       "", {}},
      {"the assets of a replaced list are dropped",
       R"({"assets":[{"name":"Quorla.exe","browser_download_url":"e"}],"assets":[{"name":"Quorla.exe.sha256"}]})",
       "", {{"Quorla.exe.sha256", ""}}},
      // skipped members are judged by the grammar alone
      {"a number beyond any float type, skipped", R"({"x":1e99999,"assets":[]})", "", {}},
      {"a long number beyond long double, skipped", "{\"x\":" + std::string(40, '9') + "e5000,\"assets\":[]}", "", {}},
      {"huge numbers in skipped places",
       R"({"assets":[{"size":-1e99999,"name":"Quorla.exe","ids":[1E+400000,0.5e-99999]}],"x":{"y":9e9999}})", "",
       {{"Quorla.exe", ""}}},
      {"lone surrogates in skipped strings",
       R"({"x":"\ud800","y":["\udc00","\ud83d\ud83d","a\ud83d\n"],"assets":[{"label":"\ude00x","name":"a"}]})", "",
       {{"a", ""}}},
      {"lone surrogates in member names",
       R"({"\ud800":1,"assets":[{"n\udc00ame":"x","\ud83d":{"\udfff":2},"name":"a"}]})", "", {{"a", ""}}},
      {"a surrogate pair in a member name matches no key", R"({"\ud83d\ude00assets":[1],"assets":[]})", "", {}},
      // and in the texts that are kept: a decoy's name may hold one
      {"a decoy with a lone surrogate is skipped",
       R"({"assets":[{"name":"Quorla\ud800.exe","browser_download_url":"https://h/decoy"},)"
       R"({"name":"Quorla.exe","browser_download_url":"https://h/a"},)"
       R"({"name":"Quorla.exe.sha256","browser_download_url":"https://h/b"}]})",
       "", {{"Quorla.exe", "https://h/a"}, {"Quorla.exe.sha256", "https://h/b"}}},
      {"lone surrogates in kept texts read as U+FFFD",
       R"({"assets":[{"name":"Quorla\ud800.exe","browser_download_url":"u\udc00"},{"name":"\ud83d"},)"
       R"({"Name":"\ude00","BROWSER_DOWNLOAD_URL":"\ud83d\ud83d"}]})",
       "", {{"Quorla\xEF\xBF\xBD.exe", "u\xEF\xBF\xBD"}, {"\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
      {"a lone high surrogate before what follows",
       R"({"assets":[{"name":"a\ud800\n\ud800\u00e9\ud800\ud83d\ude00\ud800\"\ud800)" "\xC3\xA9" R"("}]})", "",
       {{"a\xEF\xBF\xBD\n\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80\xEF\xBF\xBD\"\xEF\xBF\xBD\xC3\xA9", ""}}},

      // nothing, or a body cut short
      {"empty", "", "EOF", {}},
      {"white space only", " \n\t\r ", "EOF", {}},
      {"open brace", "{", "unexpected EOF", {}},
      {"inside an object", R"({"assets":[{"name":"Quorla.exe")", "unexpected EOF", {}},
      {"inside a string", R"({"assets":[{"name":"Quor)", "unexpected EOF", {}},
      {"inside an escape", R"({"assets":[{"name":"\u00)", "unexpected EOF", {}},
      {"inside a literal", R"({"assets":tr)", "unexpected EOF", {}},
      {"inside a number", "-", "unexpected EOF", {}},
      {"after a key", R"({"assets")", "unexpected EOF", {}},

      // malformed
      {"html", "<!DOCTYPE html><html></html>", "invalid character '<' looking for beginning of value", {}},
      {"html after white space", "\n  <html>", "invalid character '<' looking for beginning of value", {}},
      {"bad member value", R"({"assets":]})", "invalid character ']' looking for beginning of value", {}},
      {"bare key", "{x}", "invalid character 'x' looking for beginning of object key string", {}},
      {"comma before close", R"({"assets":[],})",
       "invalid character '}' looking for beginning of object key string", {}},
      {"comma for colon", R"({"assets",[]})", "invalid character ',' after object key", {}},
      {"missing comma between members", R"({"assets":[] "name":1})",
       "invalid character '\"' after object key:value pair", {}},
      {"extra close bracket", R"({"assets":[]]})", "invalid character ']' after object key:value pair",
       {}},
      {"leading zero", R"({"id":01})", "invalid character '1' after object key:value pair", {}},
      {"missing comma between elements", R"({"assets":[{} {}]})",
       "invalid character '{' after array element", {}},
      {"control character in a string", "{\"assets\":[{\"name\":\"a\nb\"}]}",
       "invalid character '\\n' in string literal", {}},
      {"minus without digits", R"({"id":-x})", "invalid character 'x' in numeric literal", {}},
      {"broken true", R"({"draft":tru})", "invalid character '}' in literal true (expecting 'e')", {}},
      {"broken false", R"({"draft":fals3})", "invalid character '3' in literal false (expecting 'e')",
       {}},
      {"broken null", "nulL", "invalid character 'L' in literal null (expecting 'l')", {}},
      {"broken null in assets", R"({"assets":nil})", "invalid character 'i' in literal null (expecting 'u')",
       {}},
      {"bad escape", R"({"name":"a\x"})", "invalid character 'x' in string escape code", {}},
      {"short \\u escape", R"({"name":"\u00g0"})", "invalid character 'g' in \\u hexadecimal character escape",
       {}},
      // a bad escape stays a fault after a lone surrogate
      {"bad escape after a lone surrogate", R"({"assets":[{"name":"\ud800\x"}]})",
       "invalid character 'x' in string escape code", {}},
      {"bad \\u escape after a lone surrogate", R"({"assets":[{"name":"\ud800\u12g4"}]})",
       "invalid character 'g' in \\u hexadecimal character escape", {}},
      {"a high surrogate before a cut escape", R"({"assets":[{"name":"\ud800\u)", "unexpected EOF", {}},
      {"ill-formed utf-8 lead byte", "{\"name\":\"\xC0\xAF\"}", "invalid character '\xC3\x80' in string literal", {}},
      {"utf-8 cut short", "{\"name\":\"\xE2\x82\"}", "invalid character '\"' in string literal", {}},
      {"utf-8 surrogate", "{\"name\":\"\xED\xA0\x80\"}", "invalid character '\\u00a0' in string literal", {}},
      {"no digit after the point", R"({"size":1.})", "invalid character '}' after decimal point in numeric literal",
       {}},
      {"no digit in the exponent", R"({"size":1e+})", "invalid character '}' in exponent of numeric literal", {}},
      // a token is read whole before its place is judged
      {"string after a key", R"({"assets" "x"})", "invalid character '\"' after object key", {}},
      {"broken string after a key", "{\"assets\" \"\x01\"}", "invalid character '\\x01' in string literal", {}},
      {"literal for a key", R"({true:1})", "invalid character 't' looking for beginning of object key string", {}},
      {"broken literal after a key", R"({"assets" tx})", "invalid character 'x' in literal true (expecting 'r')", {}},
      {"number after a key, at the end", R"({"assets" 12)", "invalid character '1' after object key", {}},
      {"broken number after a value", R"({"assets":[] -x})", "invalid character 'x' in numeric literal", {}},
      // letters running on from a literal: the first one after it is out of place
      {"two literals", "[truefalse]", "invalid character 'f' after array element", {}},
      {"a literal and a letter", "[truex]", "invalid character 'x' after array element", {}},
      {"a literal and a broken one", R"({"draft":truetx})", "invalid character 't' after object key:value pair", {}},
      {"a literal and a cut one", R"({"draft":truetr)", "unexpected EOF", {}},
      // bytes that never start a value
      {"byte-order mark", "\xEF\xBB\xBF" R"({"assets":[{"name":"Quorla.exe","browser_download_url":"u"}]})",
       "invalid character '\xC3\xAF' looking for beginning of value", {}},
      {"byte-order mark after white space", " \xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value",
       {}},
      {"nul byte", std::string("\0{}", 3), "invalid character '\\x00' looking for beginning of value", {}},
      {"nul byte after an element", std::string("[1\0]", 4), "invalid character '\\x00' after array element", {}},

      // a known key with a value of the wrong kind
      {"top-level array", "[]", typeError("array", "value of type GitHubRelease"), {}},
      {"top-level string", R"("release")", typeError("string", "value of type GitHubRelease"), {}},
      {"top-level number", "42", typeError("number", "value of type GitHubRelease"), {}},
      {"top-level true", "true", typeError("bool", "value of type GitHubRelease"), {}},
      {"top-level false", " false ", typeError("bool", "value of type GitHubRelease"), {}},
      {"assets object", R"({"assets":{}})",
       typeError("object", "field GitHubRelease.Assets of type []Asset"), {}},
      {"assets string", R"({"assets":"Quorla.exe"})",
       typeError("string", "field GitHubRelease.Assets of type []Asset"), {}},
      {"assets number", R"({"assets":1})", typeError("number", "field GitHubRelease.Assets of type []Asset"),
       {}},
      {"assets bool", R"({"assets":false})",
       typeError("bool", "field GitHubRelease.Assets of type []Asset"), {}},
      {"folded key, wrong kind", R"({"ASSETS":{"name":"a"}})",
       typeError("object", "field GitHubRelease.Assets of type []Asset"), {}},
      {"element array", R"({"assets":[[]]})", typeError("array", "field GitHubRelease.Assets of type Asset"),
       {}},
      {"element string", R"({"assets":[{"name":"a"},"Quorla.exe"]})",
       typeError("string", "field GitHubRelease.Assets of type Asset"), {}},
      {"element number", R"({"assets":[1]})", typeError("number", "field GitHubRelease.Assets of type Asset"),
       {}},
      {"element bool", R"({"assets":[true]})", typeError("bool", "field GitHubRelease.Assets of type Asset"),
       {}},
      {"lone surrogate as the assets", R"({"assets":"\ud800"})",
       typeError("string", "field GitHubRelease.Assets of type []Asset"), {}},
      {"lone surrogate as an element", R"({"assets":["\udc00"]})",
       typeError("string", "field GitHubRelease.Assets of type Asset"), {}},
      {"lone surrogate as the whole value", R"("\ud800x")", typeError("string", "value of type GitHubRelease"), {}},
      {"name number", R"({"assets":[{"name":1}]})", typeError("number", "field Asset.Name of type string"),
       {}},
      {"name bool", R"({"assets":[{"name":true}]})", typeError("bool", "field Asset.Name of type string"),
       {}},
      {"name array", R"({"assets":[{"name":["Quorla.exe"]}]})",
       typeError("array", "field Asset.Name of type string"), {}},
      {"name object", R"({"assets":[{"Name":{}}]})", typeError("object", "field Asset.Name of type string"),
       {}},
      {"url number", R"({"assets":[{"browser_download_url":0}]})",
       typeError("number", "field Asset.URL of type string"), {}},
      {"url bool", R"({"assets":[{"browser_download_url":false}]})",
       typeError("bool", "field Asset.URL of type string"), {}},
      {"url array", R"({"assets":[{"browser_download_url":[]}]})",
       typeError("array", "field Asset.URL of type string"), {}},
      {"url object", R"({"assets":[{"browser_download_url":{"u":1}}]})",
       typeError("object", "field Asset.URL of type string"), {}},
      {"name negative number", R"({"assets":[{"name":-1}]})", typeError("number", "field Asset.Name of type string"),
       {}},
      {"url fraction", R"({"assets":[{"browser_download_url":0.5}]})",
       typeError("number", "field Asset.URL of type string"), {}},
      {"the first type error is the one told",
       R"({"assets":[{"browser_download_url":true},{"name":1}],"assets":5})",
       typeError("bool", "field Asset.URL of type string"), {}},
      {"a type error before good data", R"({"assets":[{"name":1}],"assets":[{"name":"a"}]})",
       typeError("number", "field Asset.Name of type string"), {}},

      // the whole value is checked before a type error is told
      {"syntax error after a type error", R"({"assets":5,"x":[1,}})",
       "invalid character '}' looking for beginning of value", {}},
      {"syntax error in a top-level array", "[1,]", "invalid character ']' looking for beginning of value",
       {}},
      {"cut short after a type error", R"({"assets":"x")", "unexpected EOF", {}},
      {"cut short after a wrong element", R"({"assets":[1,)", "unexpected EOF", {}},
  };
  return cases;
}

// ---- the asset choice ----------------------------------------------------------

TEST(ChooseAssets, PicksTheExecutableAndItsDigestByExactName) {
  // The one failure text for every incomplete or ambiguous choice.
  const std::string notFound = "Files not found in GitHub Release";
  struct Case {
    std::string name;
    std::string executableName;
    Pairs assets;
    std::string error;
    // Defaults stay empty for failing cases, whose addresses are never read.
    std::string executableURL = "";
    std::string digestURL = "";
  };
  // Names match exactly, without case folding or trimming, and the last asset of each name wins
  // even when its address is empty; in that case the choice fails as if the asset were missing.
  const std::vector<Case> cases = {
      {"both", "Quorla.exe", {{"Quorla.exe", "E"}, {"Quorla.exe.sha256", "D"}}, "", "E", "D"},
      {"digest first, others around",
       "Quorla.exe",
       {{"notes.txt", "N"}, {"Quorla.exe.sha256", "D"}, {"Quorla.zip", "Z"}, {"Quorla.exe", "E"}},
       "",
       "E",
       "D"},
      {"lower-case executable", "Quorla.exe", {{"quorla.exe", "E"}, {"Quorla.exe.sha256", "D"}}, notFound},
      {"upper-case digest suffix", "Quorla.exe", {{"Quorla.exe", "E"}, {"Quorla.exe.SHA256", "D"}},
       notFound},
      {"two executables: the later wins",
       "Quorla.exe",
       {{"Quorla.exe", "E1"}, {"Quorla.exe.sha256", "D"}, {"Quorla.exe", "E2"}},
       "",
       "E2",
       "D"},
      {"two digests: the later wins",
       "Quorla.exe",
       {{"Quorla.exe.sha256", "D1"}, {"Quorla.exe", "E"}, {"Quorla.exe.sha256", "D2"}},
       "",
       "E",
       "D2"},
      {"a later empty address wins", "Quorla.exe",
       {{"Quorla.exe", "E"}, {"Quorla.exe.sha256", "D"}, {"Quorla.exe", ""}}, notFound},
      {"a later address fills an empty one",
       "Quorla.exe",
       {{"Quorla.exe.sha256", ""}, {"Quorla.exe", "E"}, {"Quorla.exe.sha256", "D"}},
       "",
       "E",
       "D"},
      {"only the executable", "Quorla.exe", {{"Quorla.exe", "E"}}, notFound},
      {"only the digest", "Quorla.exe", {{"Quorla.exe.sha256", "D"}}, notFound},
      {"no assets", "Quorla.exe", {}, notFound},
      {"empty digest address", "Quorla.exe", {{"Quorla.exe", "E"}, {"Quorla.exe.sha256", ""}}, notFound},
      {"names are not trimmed", "Quorla.exe", {{"Quorla.exe ", "E"}, {" Quorla.exe.sha256", "D"}},
       notFound},
      {"a name with a NUL after it", "Quorla.exe",
       {{std::string("Quorla.exe\0", 11), "E"}, {"Quorla.exe.sha256", "D"}}, notFound},
      {"a digest of a digest is not the digest", "Quorla.exe",
       {{"Quorla.exe", "E"}, {"Quorla.exe.sha256.sha256", "D"}}, notFound},
      {"the name given is the one looked for",
       "Other.bin",
       {{"Quorla.exe", "E"}, {"Quorla.exe.sha256", "D"}, {"Other.bin", "O"}, {"Other.bin.sha256", "S"}},
       "",
       "O",
       "S"},
      {"addresses are handed on unchanged",
       "Quorla.exe",
       {{"Quorla.exe", " https://h/a b?x=%20 "}, {"Quorla.exe.sha256", "not even an address"}},
       "",
       " https://h/a b?x=%20 ",
       "not even an address"},
  };
  // For each case the release is rebuilt from the pairs, and the two wanted names are passed in
  // order: executable, then digest.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitHubRelease release;
    for (const auto& [name, url] : c.assets) release.Assets.push_back(Asset{name, url});
    std::vector<std::string> urls;
    // urls receives the addresses in the order of the names passed, so index 0 is the executable's
    // and index 1 the digest's.
    const MaybeError error = chooseAssets(release, {c.executableName, c.executableName + ".sha256"}, urls);
    EXPECT_EQ(errorText(error), c.error);
    if (c.error.empty()) {
      // at() makes a urls vector that is too short fail the test with an exception instead of
      // reading past its end.
      EXPECT_EQ(urls.at(0), c.executableURL);
      EXPECT_EQ(urls.at(1), c.digestURL);
    }
  }
}

// ---- progress accounting -----------------------------------------------------

TEST(ProgressWriter, CountsEveryChunkAndMovesTheBarOnlyForAKnownLength) {
  // downloaded is the running byte count; bar is the value after the queued updates.
  struct Case {
    std::int64_t total;
    std::vector<std::size_t> chunks;
    std::int64_t downloaded;
    double bar;  // after the queued updates ran; the bar starts at 0.25
  };
  // With a positive total the bar shows downloaded / total, e.g. 65537 / 300000 after three
  // chunks, and a zero-byte chunk still sets 0.0. With total 0 or -1, or with no chunk at all, the
  // bar keeps its starting 0.25.
  const std::vector<Case> cases = {
      {100, {30, 70}, 100, 1.0},
      {100, {30}, 30, 0.3},
      {3, {1}, 1, 1.0 / 3.0},
      {300000, {32768, 32768, 1}, 65537, 65537.0 / 300000.0},
      {10, {0}, 0, 0.0},
      {0, {5, 5}, 10, 0.25},   // a declared empty body: the bar is left alone
      {-1, {10, 10}, 20, 0.25},  // no declared length
      {10, {}, 0, 0.25},
  };
  // One buffer larger than any chunk; Write is only given a pointer into it and a size.
  const std::string data(70000, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " / " + std::to_string(c.chunks.size()) + " chunks");
    TestBar bar;
    bar.widget.value = 0.25;
    ProgressWriter writer;
    writer.Total = c.total;
    writer.Downloaded = 0;
    writer.Sink = bar.sink();
    // Each call must report its whole chunk as written, even a zero-byte one.
    for (std::size_t size : c.chunks) EXPECT_EQ(writer.Write(data.data(), size), size);
    EXPECT_EQ(writer.Downloaded, c.downloaded);
    // Compared exactly: the bar must hold the same double that downloaded / total gives, e.g. 1.0
    // / 3.0.
    EXPECT_EQ(bar.value(), c.bar);
  }
}

// ---- over the local release server ---------------------------------------------

class ReleaseServerTest : public ::testing::Test {
 protected:
  // Runs before each test, so a test starts with its own server and environment.
  void SetUp() override {
    // If the server did not start, every request in the test would fail for that reason alone.
    ASSERT_EQ(server.startError(), "");
    env.clearProxies();
    // The server's test certificate authority is made trusted through the environment held in env,
    // so the https listeners verify.
    server.trustTestAuthority(env);
    gui::runPosted();  // nothing left over from an earlier test
  }

  ReleaseServer server;
  ScopedEnvironment env;
};

using ReleaseLookupTest = ReleaseServerTest;

// The release body's download addresses point back to the listener and host that served it, under
// /download/; the same check runs for plain http, https by address and by name, https_h1, gzip and
// chunked framing.
TEST_F(ReleaseLookupTest, TheReleaseEndpointNamesTheAssetsOnTheSameServer) {
  writeFile(server.releaseDir() + "/Quorla.exe", "MZ program");
  writeFile(server.releaseDir() + "/Quorla.exe.sha256", std::string(64, 'a') + "\n");
  writeFile(server.releaseDir() + "/notes.txt", "notes");
  struct Case {
    std::string listener;
    std::string host;
    std::string query;
  };
  // The query options change only how the body travels, not what it says, so every case expects
  // the same assets.
  const std::vector<Case> cases = {
      {"http", "127.0.0.1", ""},
      {"https", "127.0.0.1", ""},
      {"https", "localhost", ""},
      {"https_h1", "127.0.0.1", ""},
      {"http", "127.0.0.1", "?gzip=1"},
      {"https", "127.0.0.1", "?gzip=1&framing=chunked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listener + " " + c.host + c.query);
    // notes.txt is added to the kept names; with kReleaseNames alone the decoder would drop it.
    const ReleaseInfo info = fetchReleaseInfo(server.url(c.listener, kReleasePath + c.query, c.host),
                                              {"Quorla.exe", "Quorla.exe.sha256", "notes.txt"});
    ASSERT_EQ(errorText(info.error), "");
    // The base is built for the same listener and host, so each case checks that addresses follow
    // the request.
    const std::string base = server.url(c.listener, "/download/", c.host);
    EXPECT_EQ(pairs(info.release.Assets), (Pairs{{"Quorla.exe", base + "Quorla.exe"},
                                                 {"Quorla.exe.sha256", base + "Quorla.exe.sha256"},
                                                 {"notes.txt", base + "notes.txt"}}));
    std::vector<std::string> urls;
    // The two run names are then picked out of the three kept assets.
    EXPECT_EQ(errorText(chooseAssets(info.release, kReleaseNames, urls)), "");
    EXPECT_EQ(urls.at(0), base + "Quorla.exe");
    EXPECT_EQ(urls.at(1), base + "Quorla.exe.sha256");
  }
}

// Each decoding case is sent over the network instead of being decoded from a string, so the
// decoder's handling of read boundaries is tested along with its grammar.
TEST_F(ReleaseLookupTest, DecodesTheFirstValueOfTheBodyInWhateverPiecesItArrives) {
  // One byte per chunk, so that every token straddles the reads.
  for (const DecodeCase& c : decodeCases()) {
    SCOPED_TRACE(c.name + ": " + c.body.substr(0, 300));
    // The body travels base64url-encoded in the query, so NULs and broken UTF-8 reach the server
    // intact; piece=1 sends it back one byte per chunk.
    const ReleaseInfo info =
        fetchReleaseInfo(server.httpUrl("/body?framing=chunked&piece=1&b64=" + base64Url(c.body)), keptNames(c));
    // The assets are compared only when no error is expected, since a failed lookup's list is not
    // checked.
    EXPECT_EQ(errorText(info.error), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(pairs(info.release.Assets), c.assets);
    }
  }
}

// Pages that are not a release may still decode: the status code is ignored, and only the body's
// first JSON value counts.
TEST_F(ReleaseLookupTest, AnswersThatAreNotARelease) {
  const std::string json = R"({"assets":[{"name":"Quorla.exe","browser_download_url":"u"}]})";
  struct Case {
    std::string target;
    std::string error;  // exact
    std::size_t assets;
  };
  // For a body cut at 30 bytes, inside the value, the read error is reported; a cut exactly at the
  // value's end, before trailing spaces, is never reached because reading stops at the value.
  const std::vector<Case> cases = {
      {"/notfound/json", "", 0},  // the status is never looked at
      {"/notfound/html", "invalid character '<' looking for beginning of value", 0},
      {"/body?status=500&text=" + urlEncode(json), "", 1},
      {"/empty", "EOF", 0},
      // the body breaks off inside the value: the read error is the one told
      {"/body?cut=30&text=" + urlEncode(json), "unexpected EOF", 0},
      // the body breaks off after the value: nothing after it is read
      {"/body?cut=" + std::to_string(json.size()) + "&text=" + urlEncode(json + "          "), "", 1},
      {"/body?framing=close&text=" + urlEncode(json), "", 1},
      {"/redirect/302/3?to=" + urlEncode("/body?text=" + urlEncode(json)), "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // Only the run's two names are kept, so the single Quorla.exe asset in the JSON is the one
    // counted.
    const ReleaseInfo info = fetchReleaseInfo(server.httpUrl(c.target), kReleaseNames);
    EXPECT_EQ(errorText(info.error), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(info.release.Assets.size(), c.assets);
    }
  }

  // An error page as JSON ends at the asset choice.
  const ReleaseInfo info = fetchReleaseInfo(server.httpUrl("/notfound/json"), kReleaseNames);
  // A JSON error page decodes to no assets, so the lookup succeeds and the failure appears only
  // when chooseAssets finds neither name.
  std::vector<std::string> urls;
  EXPECT_EQ(errorText(chooseAssets(info.release, kReleaseNames, urls)),
            "Files not found in GitHub Release");
}

// About 900000 bytes, most of it in members that are skipped or in the one kept address.
TEST_F(ReleaseLookupTest, ALargeReleaseIsDecodedAsItStreams) {
  // An unknown member far larger than the read buffer, before and inside the
  // assets, arriving in odd pieces.
  const std::string filler(300000, 'f');
  // The fillers sit in a skipped member before the assets, in a skipped member inside the asset,
  // and in the kept address itself.
  const std::string json = R"({"body":")" + filler + R"(","assets":[{"notes":[")" + filler +
                           R"("],"name":"Quorla.exe","browser_download_url":"https://h/)" + filler +
                           R"("}]})";
  writeFile(server.jsonDir() + "/large.json", json);
  // piece=4097 sends chunks of an odd size, so chunk edges fall at varying points inside the long
  // strings.
  const ReleaseInfo info = fetchReleaseInfo(server.httpsUrl("/json/large?framing=chunked&piece=4097"), kReleaseNames);
  ASSERT_EQ(errorText(info.error), "");
  // Only the kept address is returned in full; both skipped fillers leave nothing in the result.
  EXPECT_EQ(pairs(info.release.Assets), (Pairs{{"Quorla.exe", "https://h/" + filler}}));
}

// The length limit applies to addresses that end up kept, not to every address in the body.
TEST_F(ReleaseLookupTest, OnlyTheAddressOfAKeptAssetIsHeldAndItHasALimit) {
  // A decoy's address of any length is only checked; a kept asset's address
  // is held up to the limit, and past it the lookup fails.
  const std::string atLimit = "https://h/" + std::string(kMaxAddressLength - 10, 'a');
  const std::string pastLimit = atLimit + "b";
  // Writes the address before the name, so the decoder meets the address before it knows whether
  // the asset will be kept.
  const auto asset = [](const std::string& name, const std::string& url) {
    return R"({"browser_download_url":")" + url + R"(","name":")" + name + R"("})";
  };
  struct Case {
    std::string name;
    std::string assets;
    std::string error;
    Pairs kept;
  };
  // The message gives the limit as 1048576 bytes. An over-long address fails the lookup only when
  // it belongs to the last asset of its name: a later Quorla.exe with a short address replaces it
  // and the lookup succeeds.
  const std::vector<Case> cases = {
      {"at the limit", asset("Quorla.exe", atLimit) + "," + asset("decoy", pastLimit + pastLimit), "",
       {{"Quorla.exe", atLimit}}},
      {"past the limit", asset("Quorla.exe", pastLimit) + "," + asset("Quorla.exe.sha256", "d"),
       "json: field Asset.URL of Quorla.exe is longer than 1048576 bytes", {}},
      {"past the limit, then replaced", asset("Quorla.exe", pastLimit) + "," + asset("Quorla.exe", "e"), "",
       {{"Quorla.exe", "e"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(server.jsonDir() + "/long-address.json", R"({"assets":[)" + c.assets + "]}");
    const ReleaseInfo info = fetchReleaseInfo(server.httpUrl("/json/long-address"), kReleaseNames);
    EXPECT_EQ(errorText(info.error), c.error);
    if (c.error.empty()) {
      // EXPECT_TRUE with == keeps megabyte-long addresses out of the failure output.
      EXPECT_TRUE(pairs(info.release.Assets) == c.kept);
    }
  }
}

// The depth limit covers members that are skipped as well as those that are read.
TEST_F(ReleaseLookupTest, NestingIsSkippedUpToALimit) {
  // Each open container costs the syntax check a bit: a million of them are
  // allowed, one more is refused.
  const std::size_t limit = 1'000'000;
  // The asset found after the deep member shows that decoding carries on normally past it.
  const std::string assets = R"({"name":"Quorla.exe","browser_download_url":"u"})";
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // At the limit, the outer object is one level and limit - 1 arrays make limit levels in all.
  // limit + 1 brackets go one past, and so does the object with limit brackets inside a skipped
  // member.
  const std::vector<Case> cases = {
      {"at the limit", R"({"x":)" + std::string(limit - 1, '[') + std::string(limit - 1, ']') + R"(,"assets":[)" +
                           assets + "]}",
       ""},
      {"past the limit", std::string(limit + 1, '['), "invalid character '[' exceeded max depth"},
      {"past the limit in a skipped member", R"({"x":)" + std::string(limit, '['),
       "invalid character '[' exceeded max depth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(server.jsonDir() + "/deep.json", c.body);
    // Chunked at 4097 bytes, so the brackets cross many reads.
    const ReleaseInfo info = fetchReleaseInfo(server.httpUrl("/json/deep?framing=chunked&piece=4097"), kReleaseNames);
    EXPECT_EQ(errorText(info.error), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(pairs(info.release.Assets), (Pairs{{"Quorla.exe", "u"}}));
    }
  }
}

// Failures before the body and during it are reported in the client's own wording, unchanged by
// the lookup.
TEST_F(ReleaseLookupTest, FailuresOfTheRequestAndOfTheReadAreTheClientsText) {
  // No prefix here: the run adds it.
  const std::string refused = std::string("http://127.0.0.1:1") + kReleasePath;
  // Nothing listens on port 1 of the loopback address, so the connection is refused.
  ReleaseInfo info = fetchReleaseInfo(refused, kReleaseNames);
  EXPECT_EQ(errorText(info.error), "Get \"" + refused + "\": connection refused");

  info = fetchReleaseInfo(server.httpUrl("/loop"), kReleaseNames);
  // /loop redirects without end, and the client gives up after 10 redirects.
  EXPECT_EQ(errorText(info.error), "Get \"" + server.httpUrl("/loop") + "\": stopped after 10 redirects");

  // A reset while the body arrives is the client's read error, as reading
  // the same body shows it.
  writeFile(server.jsonDir() + "/long.json", R"({"body":")" + std::string(100000, 'b') + R"(","assets":[]})");
  // The server resets the connection after 50000 of the roughly 100000 body bytes.
  const std::string url = server.httpUrl("/json/long?reset=50000");
  http::Client client;
  http::GetResult got = client.get(url);
  ASSERT_EQ(errorText(got.error), "");
  std::string buffer(32768, '\0');
  http::ReadResult read;
  do read = got.response->read(buffer.data(), buffer.size());
  while (read.count > 0 && !read.error);
  // The response is released once the loop has found the read error.
  got.response.reset();
  ASSERT_TRUE(read.error);
  // The lookup must report exactly the error that a direct read of the same body produced.
  EXPECT_EQ(errorText(fetchReleaseInfo(url, kReleaseNames).error), read.error->text);
}

// ---- downloads -----------------------------------------------------------------

using DownloadTest = ReleaseServerTest;

// Each case writes over a longer old file, so an untruncated file would keep old bytes at the end.
TEST_F(DownloadTest, BothDownloadsSaveTheWholeBodyOverOldContent) {
  const std::string pattern = patternBytes(300000);
  // A pattern shifted by 7 bytes and ending in 0x00, 0xff, 0x7f and 0x80, so an offset, a stop at
  // NUL or sign trouble with bytes would all change the saved file.
  const std::string program = patternBytes(250000).substr(7) + std::string("\x00\xff\x7f\x80", 4);
  writeFile(server.releaseDir() + "/Quorla.exe", program);
  struct Case {
    std::string listener;
    std::string target;
    std::string body;
    double bar;
  };
  // The bar reaches 1.0 only when a length is declared. Chunked, closing, gzip and empty bodies
  // leave the new bar at 0.0, and a 404 body is saved and counted like any other.
  const std::vector<Case> cases = {
      {"http", "/bytes/300000", pattern, 1.0},
      {"https_h1", "/download/Quorla.exe", program, 1.0},
      {"https", "/download/Quorla.exe", program, 1.0},
      {"http", "/redirect/302/2?to=%2Fbytes%2F300000", pattern, 1.0},
      // no declared length: the bar stays where it was
      {"http", "/bytes/300000?framing=chunked", pattern, 0.0},
      {"http", "/bytes/300000?framing=close", pattern, 0.0},
      {"http", "/bytes/300000?gzip=1", pattern, 0.0},
      {"http", "/empty", "", 0.0},
      // an error page is saved like any other body
      {"http", "/bytes/300000?status=404", pattern, 1.0},
  };
  TempDir dir;
  const std::string staged = dir / "Quorla.exe";
  const std::string digest = dir / "Quorla.exe.sha256";
  // 400000 bytes, longer than any body, so a file written without being truncated would keep a
  // tail of 'O's.
  const std::string old(400000, 'O');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listener + c.target);
    writeFile(staged, old);
    writeFile(digest, old);
    TestBar bar;
    // Saves into a file that already has content, with progress going to this case's bar.
    EXPECT_EQ(errorText(downloadWithProgress(staged, server.url(c.listener, c.target), bar.sink())), "");
    EXPECT_EQ(bar.value(), c.bar);
    // == inside EXPECT_TRUE keeps 300000-byte contents out of the failure output; the saved size
    // is printed instead.
    EXPECT_TRUE(readFile(staged) == c.body) << readFile(staged).size() << " bytes";

    // The same body is saved by downloadFile, which has no bar to update.
    EXPECT_EQ(errorText(downloadFile(digest, server.url(c.listener, c.target))), "");
    // The bar still shows the first download's value, so downloadFile posted nothing to it.
    EXPECT_EQ(bar.value(), c.bar);  // the digest download leaves the bar alone
    EXPECT_TRUE(readFile(digest) == c.body) << readFile(digest).size() << " bytes";
  }
}

// A body that ends early leaves the bytes already written in place of the old content.
TEST_F(DownloadTest, ABodyCutShortLeavesThePartialFile) {
  for (const std::string listener : {"http", "https_h1"}) {
    SCOPED_TRACE(listener);
    TempDir dir;
    // The server ends the body after 100000 of the 300000 bytes it declared.
    const std::string url = server.url(listener, "/bytes/300000?cut=100000");
    writeFile(dir / "Quorla.exe", std::string(400000, 'O'));
    TestBar bar;
    // The early end is reported as "unexpected EOF", the file holds exactly the first 100000
    // pattern bytes, and the bar stopped at 100000 / 300000.
    EXPECT_EQ(errorText(downloadWithProgress(dir / "Quorla.exe", url, bar.sink())), "unexpected EOF");
    EXPECT_TRUE(readFile(dir / "Quorla.exe") == patternBytes(100000))
        << readFile(dir / "Quorla.exe").size() << " bytes";
    EXPECT_EQ(bar.value(), 100000.0 / 300000.0);

    EXPECT_EQ(errorText(downloadFile(dir / "Quorla.exe.sha256", url)), "unexpected EOF");
    EXPECT_TRUE(readFile(dir / "Quorla.exe.sha256") == patternBytes(100000));
  }
}

TEST_F(DownloadTest, AResetInTheBodyIsTheClientsReadError) {
  // Each listener reports a reset in its own words: a TCP reset over http, a stream error over
  // HTTP/2.
  const std::pair<const char*, const char*> cases[] = {
      {"http", "connection reset by peer"},
      {"https", "HTTP/2 stream error"},
  };
  // Each case uses a fresh folder, so files from an earlier case cannot mix into the check.
  for (const auto& [listener, error] : cases) {
    SCOPED_TRACE(listener);
    TempDir dir;
    const std::string url = server.url(listener, "/bytes/300000?reset=100000");
    TestBar bar;
    EXPECT_EQ(errorText(downloadWithProgress(dir / "Quorla.exe", url, bar.sink())), error);
    const std::string saved = readFile(dir / "Quorla.exe");
    // Bytes in flight may be lost at the reset, so only an upper bound and a correct prefix are
    // checked.
    EXPECT_LE(saved.size(), 100000u);
    EXPECT_TRUE(saved == patternBytes(saved.size()));

    EXPECT_EQ(errorText(downloadFile(dir / "Quorla.exe.sha256", url)), error);
  }
}

// A request that fails before any body arrives: downloadWithProgress leaves the old file alone,
// while downloadFile has already emptied it.
TEST_F(DownloadTest, AFailedRequestTouchesTheFileOnlyInDownloadFile) {
  struct Case {
    std::string url;
    std::string error;
  };
  // Refused connection, endless redirects, an expired certificate and an unsupported scheme, each
  // reported as "Get" followed by the quoted URL and the reason.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:1/download/Quorla.exe", "Get \"http://127.0.0.1:1/download/Quorla.exe\": connection refused"},
      {server.httpUrl("/loop"), "Get \"" + server.httpUrl("/loop") + "\": stopped after 10 redirects"},
      {server.url("expired", "/bytes/10"), "Get \"" + server.url("expired", "/bytes/10") + "\": certificate has expired"},
      {"ftp://127.0.0.1/Quorla.exe", "Get \"ftp://127.0.0.1/Quorla.exe\": unsupported protocol scheme \"ftp\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    TempDir dir;
    writeFile(dir / "Quorla.exe", "old program");
    writeFile(dir / "Quorla.exe.sha256", "old digest");
    TestBar bar;

    // The old program survives, so this function opens its file only after the request succeeds.
    EXPECT_EQ(errorText(downloadWithProgress(dir / "Quorla.exe", c.url, bar.sink())), c.error);
    EXPECT_EQ(readFile(dir / "Quorla.exe"), "old program");

    // The digest file exists and is empty afterwards, so downloadFile creates or truncates the
    // file before it makes the request.
    EXPECT_EQ(errorText(downloadFile(dir / "Quorla.exe.sha256", c.url)), c.error);
    EXPECT_TRUE(testing_support::exists(dir / "Quorla.exe.sha256"));
    EXPECT_EQ(readFile(dir / "Quorla.exe.sha256"), "");
    // Neither function moved the bar, since no body arrived.
    EXPECT_EQ(bar.value(), 0.0);
  }
}

// The two functions fail to open in the same way but at different points, which the server's
// request log shows.
TEST_F(DownloadTest, AFileThatCannotBeOpened) {
  // downloadWithProgress asks first and opens after; downloadFile opens first
  // and then does not ask at all.
  TempDir dir;
  // A file named like the staging folder, so opening a path beneath it fails with "Not a
  // directory".
  writeFile(dir / "updates_temp", "a file where the folder should be");
  const std::string url = server.httpUrl("/bytes/1000");
  struct Case {
    std::string path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {dir / "missing/Quorla.exe", "No such file or directory"},
      {dir / "updates_temp/Quorla.exe", "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    server.clearLog();
    TestBar bar;
    EXPECT_EQ(errorText(downloadWithProgress(c.path, url, bar.sink())), "open " + c.path + ": " + c.reason);
    // One request was logged, so downloadWithProgress made the request before its open failed.
    EXPECT_EQ(server.requests().size(), 1u);

    server.clearLog();
    EXPECT_EQ(errorText(downloadFile(c.path, url)), "open " + c.path + ": " + c.reason);
    // No request at all, so downloadFile stopped at the open.
    EXPECT_TRUE(server.requests().empty());
  }
  // The superuser ignores folder modes, so the locked-folder case runs only for other users.
  if (geteuid() != 0) {
    // A folder that takes no new entries: the old file cannot make way.
    makeFolder(dir / "locked");
    // An old file that can be opened for writing, in a folder that will take no new entries.
    writeFile(dir / "locked/Quorla.exe", "old", 0644);
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
    TestBar bar;
    // The open still fails with "Permission denied", because the old file cannot be replaced in a
    // folder without write rights.
    EXPECT_EQ(errorText(downloadWithProgress(dir / "locked/Quorla.exe", url, bar.sink())),
              "open " + (dir / "locked/Quorla.exe") + ": Permission denied");
    // Write rights are restored so the check can read and the temporary folder can be removed.
    chmod((dir / "locked").c_str(), 0755);
    // The failed attempt left the old content as it was.
    EXPECT_EQ(readFile(dir / "locked/Quorla.exe"), "old");
  }
}

TEST_F(DownloadTest, AFailedWriteIsTheWriteErrorOfThePath) {
  // A file size limit stands in for a full disk; it is set in a child only.
  TempDir dir;
  // 300000 bytes against the child's 64 KiB limit, so both writes fail part way through.
  const std::string url = server.httpUrl("/bytes/300000");
  const std::string executable = dir / "Quorla.exe", digest = dir / "Quorla.exe.sha256";
  EXPECT_EXIT(
      {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        TestBar bar;
        std::fprintf(stderr, "%s\n%s\n", errorText(downloadWithProgress(executable, url, bar.sink())).c_str(),
                     errorText(downloadFile(digest, url)).c_str());
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^write " + executable + ": File too large\nwrite " + digest + ": File too large\n$");
}

// 0666 less the umask, and never writable by group or others whatever the
// umask: they could rewrite what the check is about to read.
TEST_F(DownloadTest, NewFilesAreMadeWithMode0666LessTheUmaskAndNeverWritableByOthers) {
  // Pairs of umask and the mode both files must get: 0666 & ~022 = 0644, 0 and 002 still give 0644
  // because group and other write are always cleared, and 077 gives 0600.
  const std::pair<mode_t, unsigned> cases[] = {{022, 0644u}, {0, 0644u}, {002, 0644u}, {077, 0600u}};
  for (const auto& [mask, mode] : cases) {
    SCOPED_TRACE(mask);
    TempDir dir;
    // The umask applies to the whole process, so it is set just for the two downloads and restored
    // before the checks.
    const mode_t previous = umask(mask);
    TestBar bar;
    EXPECT_EQ(errorText(downloadWithProgress(dir / "Quorla.exe", server.httpUrl("/ok"), bar.sink())), "");
    EXPECT_EQ(errorText(downloadFile(dir / "Quorla.exe.sha256", server.httpUrl("/ok"))), "");
    umask(previous);
    for (const std::string name : {"Quorla.exe", "Quorla.exe.sha256"}) {
      struct stat st {};
      ASSERT_EQ(stat((dir / name).c_str(), &st), 0);
      // Only the permission bits are compared; the file-type bits are masked off.
      EXPECT_EQ(st.st_mode & 0777, mode) << name;
    }
  }
}

}  // namespace

#include "updater/release_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

#include "http/http.h"
#include "updater/json_syntax.h"
#include "updater/utf8.h"

namespace {

// ---- Reading a body for the JSON library ------------------------------------

// Pulls the body through a 32 KiB buffer and hands it on a byte at a time,
// each byte first taken by the syntax check: a byte the check refuses is not
// handed on, so the library stops where the check did. Also keeps a read
// error.
class BodyReader {
 public:
  explicit BodyReader(http::Response& body) : body_(body) {}

  // Whether a next byte is ready.
  bool more() {
    if (ready_) return true;
    if (stopped_) return false;
    if (next_ == count_) {
      http::ReadResult r = body_.read(buffer_, sizeof buffer_);
      next_ = 0;
      count_ = r.error ? 0 : r.count;
      if (r.error) readError_ = r.error;
      if (count_ == 0) {
        if (!readError_) syntax_.end();
        stopped_ = true;
        return false;
      }
    }
    ready_ = syntax_.take(static_cast<unsigned char>(buffer_[next_]));
    stopped_ = !ready_;
    return ready_;
  }
  char byte() const { return buffer_[next_]; }
  void advance() {
    last_ = static_cast<unsigned char>(buffer_[next_++]);
    ready_ = false;
  }

  const json::SyntaxCheck& syntax() const { return syntax_; }
  const MaybeError& readError() const { return readError_; }
  unsigned char lastByte() const { return last_; }

  // The library reads through a pair of these; the default one is the end.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator() = default;
    explicit Iterator(BodyReader& reader) : reader_(&reader) {}
    char operator*() const { return reader_->byte(); }
    Iterator& operator++() {
      reader_->advance();
      return *this;
    }
    bool operator==(const Iterator& other) const { return atEnd() == other.atEnd(); }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    bool atEnd() const { return !reader_ || !reader_->more(); }
    BodyReader* reader_ = nullptr;
  };

 private:
  http::Response& body_;
  char buffer_[32 * 1024];
  std::size_t next_ = 0, count_ = 0;
  bool ready_ = false;    // buffer_[next_] has passed the check
  bool stopped_ = false;  // the body ended, failed, or the check refused a byte
  unsigned char last_ = 0;
  json::SyntaxCheck syntax_;
  MaybeError readError_;
};

// ---- Decoding the release record --------------------------------------------

// The JSON kind of a value, as type errors name it.
enum class Kind { String, Number, Bool, Array, Object };
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::String: return "string";
    case Kind::Number: return "number";
    case Kind::Bool: return "bool";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  return "value";
}

// Member names match a key exactly or, failing that, under simple case
// folding. The keys are ASCII; beyond ASCII only KELVIN SIGN (k) and LATIN
// SMALL LETTER LONG S (s) fold onto ASCII letters.
bool foldEquals(std::string_view name, std::string_view key) {
  std::size_t i = 0;
  for (char k : key) {
    if (i >= name.size()) return false;
    const utf8::Decoded d = utf8::decodeFirst(name.substr(i));
    i += d.length;
    const char32_t lower = (d.code >= 'A' && d.code <= 'Z') ? d.code + 32 : d.code;
    const char32_t keyLower = (k >= 'A' && k <= 'Z') ? k + 32 : static_cast<char32_t>(k);
    if (lower == keyLower) continue;
    if (keyLower == 'k' && d.code == 0x212A) continue;
    if (keyLower == 's' && d.code == 0x017F) continue;
    return false;
  }
  return i == name.size();
}

bool memberMatches(const std::string& name, const char* key, bool exact) {
  return exact ? name == key : foldEquals(name, key);
}

// What the next value fills.
enum class Slot { Skip, Top, Assets, Element, Name, URL };

// What a container being read is.
enum class Frame { Skip, Release, AssetList, Asset };

// Numbers are held as long double: a member that is skipped may hold any
// number, and the library refuses one that does not fit its float type.
using Json = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, long double>;

// Fills the record from the library's events and keeps the first type error.
// Syntax is the check's business: here a parse error is only noted.
class ReleaseDecoder : public nlohmann::json_sax<Json> {
 public:
  explicit ReleaseDecoder(GitHubRelease& release) : release_(release) {}

  bool failed() const { return failed_; }
  bool numberOutOfRange() const { return numberOutOfRange_; }
  const MaybeError& typeError() const { return typeError_; }

  bool null() override {
    if (slot() == Slot::Assets) release_.Assets.clear();
    if (slot() == Slot::Element) release_.Assets.emplace_back();
    valueDone();
    return true;
  }
  bool boolean(bool) override { return scalar(Kind::Bool); }
  bool number_integer(number_integer_t) override { return scalar(Kind::Number); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Number); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Number); }
  bool binary(binary_t&) override { return scalar(Kind::String); }

  bool string(string_t& value) override {
    const Slot s = slot();
    if (s == Slot::Name) release_.Assets.back().Name = std::move(value);
    if (s == Slot::URL) release_.Assets.back().URL = std::move(value);
    if (s != Slot::Name && s != Slot::URL && s != Slot::Skip) typeMismatch(s, Kind::String);
    valueDone();
    return true;
  }

  bool start_object(std::size_t) override {
    const Slot s = slot();
    if (s == Slot::Top) {
      frames_.push_back(Frame::Release);
    } else if (s == Slot::Element) {
      release_.Assets.emplace_back();
      frames_.push_back(Frame::Asset);
    } else {
      if (s != Slot::Skip) typeMismatch(s, Kind::Object);
      frames_.push_back(Frame::Skip);
    }
    return true;
  }

  bool key(string_t& name) override {
    next_ = Slot::Skip;
    if (frames_.back() == Frame::Release) {
      for (bool exact : {true, false})
        if (next_ == Slot::Skip && memberMatches(name, "assets", exact)) next_ = Slot::Assets;
    } else if (frames_.back() == Frame::Asset) {
      for (bool exact : {true, false}) {
        if (next_ != Slot::Skip) break;
        if (memberMatches(name, "name", exact)) next_ = Slot::Name;
        else if (memberMatches(name, "browser_download_url", exact)) next_ = Slot::URL;
      }
    }
    return true;
  }

  bool end_object() override {
    frames_.pop_back();
    valueDone();
    return true;
  }

  bool start_array(std::size_t) override {
    const Slot s = slot();
    if (s == Slot::Assets) {
      release_.Assets.clear();
      frames_.push_back(Frame::AssetList);
    } else {
      if (s != Slot::Skip) typeMismatch(s, Kind::Array);
      frames_.push_back(Frame::Skip);
    }
    return true;
  }

  bool end_array() override {
    frames_.pop_back();
    valueDone();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    failed_ = true;
    numberOutOfRange_ = error.id == 406;  // a number beyond even long double
    return false;
  }

 private:
  // The slot the value now starting fills.
  Slot slot() const {
    if (frames_.empty()) return topDone_ ? Slot::Skip : Slot::Top;
    switch (frames_.back()) {
      case Frame::AssetList: return Slot::Element;
      case Frame::Release:
      case Frame::Asset: return next_;
      case Frame::Skip: return Slot::Skip;
    }
    return Slot::Skip;
  }

  void valueDone() {
    next_ = Slot::Skip;
    if (frames_.empty()) topDone_ = true;
  }

  bool scalar(Kind kind) {
    const Slot s = slot();
    if (s != Slot::Skip) typeMismatch(s, kind);
    if (s == Slot::Element) release_.Assets.emplace_back();
    valueDone();
    return true;
  }

  // The first type error is kept; decoding goes on, and a syntax error found
  // later wins over it.
  void typeMismatch(Slot slot, Kind found) {
    if (typeError_) return;
    std::string into;
    switch (slot) {
      case Slot::Top: into = "value of type GitHubRelease"; break;
      case Slot::Assets: into = "field GitHubRelease.Assets of type []Asset"; break;
      case Slot::Element: into = "field GitHubRelease.Assets of type Asset"; break;
      case Slot::Name: into = "field Asset.Name of type string"; break;
      case Slot::URL: into = "field Asset.URL of type string"; break;
      case Slot::Skip: return;
    }
    typeError_ = Error{std::string("json: cannot unmarshal ") + kindName(found) + " into " + into};
  }

  GitHubRelease& release_;
  std::vector<Frame> frames_;
  Slot next_ = Slot::Skip;
  bool topDone_ = false;
  bool failed_ = false;
  bool numberOutOfRange_ = false;
  MaybeError typeError_;
};

// Why the library stopped, in the decoder's own words.
Error stopReason(const BodyReader& reader, bool numberOutOfRange) {
  const json::SyntaxCheck& syntax = reader.syntax();
  // The number is shown short: it may be huge.
  if (numberOutOfRange) return Error{"json: number " + syntax.lastNumber() + " is out of range"};
  if (syntax.fault()) return Error{*syntax.fault()};
  if (reader.readError()) return *reader.readError();
  return Error{syntax.faultAt(reader.lastByte())};
}

// A body already in memory.
class StringBody final : public http::Response {
 public:
  explicit StringBody(std::string_view text) : text_(text) {}
  int status() const override { return 200; }
  std::int64_t declaredLength() const override { return static_cast<std::int64_t>(text_.size()); }
  http::ReadResult read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size());
    std::memcpy(buffer, text_.data(), n);
    text_.remove_prefix(n);
    return {n, {}};
  }

 private:
  std::string_view text_;
};

}  // namespace

MaybeError decodeRelease(http::Response& body, GitHubRelease& release) {
  BodyReader reader(body);
  ReleaseDecoder decoder(release);
  // Not strict: whatever follows the first value is left unread.
  Json::sax_parse(BodyReader::Iterator(reader), BodyReader::Iterator(), &decoder,
                  nlohmann::detail::input_format_t::json, /*strict=*/false);
  if (decoder.failed()) return stopReason(reader, decoder.numberOutOfRange());
  return decoder.typeError();
}

MaybeError decodeRelease(std::string_view body, GitHubRelease& release) {
  StringBody source(body);
  return decodeRelease(source, release);
}

#include "updater/release_json.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "http/http.h"
#include "system/characters.h"
#include "updater/json_syntax.h"

namespace {

using json::Kind;
using json::StringUse;

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::String: return "string";
    case Kind::Number: return "number";
    case Kind::Bool: return "bool";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
    case Kind::Null: break;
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
    const sys::utf8::Decoded d = sys::utf8::decodeFirst(name.substr(i));
    i += d.length;
    const char32_t keyLower = static_cast<char32_t>(sys::asciiLower(k));
    if (sys::asciiLower(d.code) == keyLower) continue;
    if (keyLower == 'k' && d.code == 0x212A) continue;
    if (keyLower == 's' && d.code == 0x017F) continue;
    return false;
  }
  return i == name.size();
}

// A decoded member name is kept up to this length: the longest that can fold
// onto a key ("browser_download_url", each letter at most three bytes).
constexpr std::size_t kMaxKeyLength = 64;

// What the next value fills.
enum class Slot { Skip, Top, Assets, Element, Name, URL };

// What a container being read is; anything inside a skipped value is only
// counted.
enum class Frame { Release, AssetList, Asset };

// Text read up to a limit; past it, only the fact is kept.
struct BoundedText {
  std::string text;
  std::size_t limit = 0;
  bool overflow = false;

  void clear() {
    text.clear();
    overflow = false;
  }
  void append(const char* data, std::size_t size) {
    if (overflow) return;
    if (size > limit - text.size()) {
      overflow = true;
      text.clear();
      text.shrink_to_fit();
      return;
    }
    text.append(data, size);
  }
};

// Fills the record from what the syntax check reads, and keeps the first type
// error. Holds at most three frames, the key and the asset being read, and the
// assets kept.
class ReleaseReader final : public json::Handler {
 public:
  explicit ReleaseReader(const std::vector<std::string>& keptNames) : keptNames_(keptNames) {
    std::size_t longest = 0;
    for (const std::string& name : keptNames) longest = std::max(longest, name.size());
    key_.limit = kMaxKeyLength;
    name_.limit = longest;
    url_.limit = kMaxAddressLength;
  }

  void beginValue(Kind kind) override {
    const Slot s = slot();
    if (s == Slot::Skip) {
      if (kind == Kind::Object || kind == Kind::Array) ++skipDepth_;
      return;
    }
    switch (kind) {
      case Kind::Null:
        if (s == Slot::Assets) kept_.clear();
        if (s == Slot::Element) {
          clearAsset();
          assetDone();
        }
        break;
      case Kind::Object:
        if (s == Slot::Top) {
          frames_.push_back(Frame::Release);
        } else if (s == Slot::Element) {
          clearAsset();
          frames_.push_back(Frame::Asset);
        } else {
          typeMismatch(s, kind);
          ++skipDepth_;
        }
        next_ = Slot::Skip;
        return;
      case Kind::Array:
        if (s == Slot::Assets) {
          kept_.clear();
          frames_.push_back(Frame::AssetList);
        } else {
          typeMismatch(s, kind);
          ++skipDepth_;
        }
        next_ = Slot::Skip;
        return;
      case Kind::String:
      case Kind::Number:
      case Kind::Bool: typeMismatch(s, kind); break;
    }
    valueDone();
  }

  StringUse beginString(bool key) override {
    target_ = nullptr;
    if (key) {
      if (skipDepth_ > 0 || frames_.empty() || frames_.back() == Frame::AssetList) return StringUse::Skip;
      // Names are compared after their escapes are undone, and a name that
      // is no key is a member like any other: decoded without judging it.
      key_.clear();
      target_ = &key_;
      readingKey_ = true;
      return StringUse::Read;
    }
    const Slot s = slot();
    valueDone();
    if (s != Slot::Name && s != Slot::URL) {
      typeMismatch(s, Kind::String);
      return StringUse::Skip;
    }
    // A lone surrogate reads as U+FFFD here too: a decoy's name may hold one.
    target_ = s == Slot::Name ? &name_ : &url_;
    target_->clear();  // a later member replaces the text
    return StringUse::Read;
  }

  void text(const char* data, std::size_t size) override {
    if (target_) target_->append(data, size);
  }

  void endString() override {
    if (readingKey_) next_ = key_.overflow ? Slot::Skip : slotOfKey(key_.text);
    readingKey_ = false;
    target_ = nullptr;
  }

  void endContainer() override {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      if (frames_.back() == Frame::Asset) assetDone();
      frames_.pop_back();
    }
    valueDone();
  }

  // The record, or the first type error; a kept address past the limit fails
  // too.
  MaybeError finish(GitHubRelease& release) {
    if (typeError_) return typeError_;
    for (const Kept& kept : kept_)
      if (kept.addressTooLong)
        return Error{"json: field Asset.URL of " + kept.asset.Name + " is longer than " +
                     std::to_string(kMaxAddressLength) + " bytes"};
    release.Assets.clear();
    for (Kept& kept : kept_) release.Assets.push_back(std::move(kept.asset));
    return {};
  }

 private:
  struct Kept {
    Asset asset;
    bool addressTooLong = false;
  };

  // The slot the value now starting fills.
  Slot slot() const {
    if (skipDepth_ > 0) return Slot::Skip;
    if (frames_.empty()) return topDone_ ? Slot::Skip : Slot::Top;
    switch (frames_.back()) {
      case Frame::AssetList: return Slot::Element;
      case Frame::Release:
      case Frame::Asset: return next_;
    }
    return Slot::Skip;
  }

  Slot slotOfKey(const std::string& name) const {
    for (bool exact : {true, false}) {
      const auto matches = [&](const char* key) { return exact ? name == key : foldEquals(name, key); };
      if (frames_.back() == Frame::Release) {
        if (matches("assets")) return Slot::Assets;
      } else if (frames_.back() == Frame::Asset) {
        if (matches("name")) return Slot::Name;
        if (matches("browser_download_url")) return Slot::URL;
      }
    }
    return Slot::Skip;
  }

  void valueDone() {
    next_ = Slot::Skip;
    if (frames_.empty() && skipDepth_ == 0) topDone_ = true;
  }

  void clearAsset() {
    name_.clear();
    url_.clear();
  }

  // An element of the list is complete: the last asset of a kept name takes
  // the place of the one before it.
  void assetDone() {
    if (name_.overflow ||
        std::find(keptNames_.begin(), keptNames_.end(), name_.text) == keptNames_.end())
      return;
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                               [&](const Kept& kept) { return kept.asset.Name == name_.text; }),
                kept_.end());
    kept_.push_back(Kept{Asset{name_.text, url_.text}, url_.overflow});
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

  const std::vector<std::string>& keptNames_;
  std::vector<Frame> frames_;  // at most three
  std::size_t skipDepth_ = 0;  // containers open inside a skipped value
  Slot next_ = Slot::Skip;
  bool topDone_ = false;
  BoundedText key_, name_, url_;
  BoundedText* target_ = nullptr;  // where the string being read goes
  bool readingKey_ = false;
  std::vector<Kept> kept_;  // at most one per kept name
  MaybeError typeError_;
};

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

MaybeError decodeRelease(http::Response& body, const std::vector<std::string>& keptNames,
                         GitHubRelease& release) {
  ReleaseReader reader(keptNames);
  json::SyntaxCheck syntax(&reader);
  std::vector<char> buffer(32 * 1024);
  while (!syntax.complete()) {
    const http::ReadResult r = body.read(buffer.data(), buffer.size());
    if (r.error) return r.error;
    if (r.count == 0) {
      syntax.end();
      break;
    }
    syntax.take(buffer.data(), r.count);  // stops at the end of the value: the rest is left unread
    if (syntax.fault()) break;
  }
  if (syntax.fault()) return Error{*syntax.fault()};
  return reader.finish(release);
}

MaybeError decodeRelease(std::string_view body, const std::vector<std::string>& keptNames,
                         GitHubRelease& release) {
  StringBody source(body);
  return decodeRelease(source, keptNames, release);
}

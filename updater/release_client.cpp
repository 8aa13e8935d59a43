#include "updater/release_client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <istream>
#include <map>
#include <streambuf>
#include <utility>

#include "http/http.h"
#include "system/system.h"
#include "updater/status_view.h"
#include "updater/utf8.h"

#ifndef QUORLA_DEFAULT_API_BASE_URL
#define QUORLA_DEFAULT_API_BASE_URL "https://api.github.com"
#endif

namespace {

constexpr std::size_t kChunkSize = 32 * 1024;

// ---- Reading a body as a stream for the JSON decoder -----------------------

// Pulls the body through a 32 KiB buffer and remembers what the decoder's
// error texts need: the bytes around the decoder's position, whether the body
// ended, whether it held anything but white space, and a read error.
class BodyStreamBuffer : public std::streambuf {
 public:
  explicit BodyStreamBuffer(http::Response& body) : body_(body) {}

  // The byte at an absolute offset, if it is still in the buffer or among the
  // last bytes of the one before.
  int byteAt(std::uint64_t offset) const {
    const std::uint64_t size = static_cast<std::uint64_t>(egptr() - eback());
    if (offset >= bufferStart_ && offset < bufferStart_ + size)
      return static_cast<unsigned char>(eback()[offset - bufferStart_]);
    if (offset < bufferStart_ && offset + tailLength_ >= bufferStart_)
      return static_cast<unsigned char>(tail_[tailLength_ - (bufferStart_ - offset)]);
    return -1;
  }
  bool ended() const { return ended_; }
  bool sawValue() const { return sawValue_; }
  std::uint64_t total() const { return bufferStart_ + static_cast<std::uint64_t>(egptr() - eback()); }
  const MaybeError& readError() const { return readError_; }

 protected:
  int_type underflow() override {
    if (ended_ || readError_) return traits_type::eof();
    const std::size_t used = static_cast<std::size_t>(egptr() - eback());
    if (used > 0) {
      tailLength_ = std::min(used, sizeof tail_);
      std::memcpy(tail_, egptr() - tailLength_, tailLength_);
    }
    bufferStart_ += used;
    http::ReadResult r = body_.read(buffer_, sizeof buffer_);
    if (r.error) readError_ = r.error;
    if (r.error || r.count == 0) {
      ended_ = !r.error;
      setg(buffer_, buffer_, buffer_);
      return traits_type::eof();
    }
    setg(buffer_, buffer_, buffer_ + r.count);
    for (std::size_t i = 0; !sawValue_ && i < r.count; ++i) {
      const char c = buffer_[i];
      sawValue_ = !(c == ' ' || c == '\t' || c == '\n' || c == '\r');
    }
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  http::Response& body_;
  char buffer_[kChunkSize];
  char tail_[16];  // the end of the previous buffer, for error texts
  std::size_t tailLength_ = 0;
  std::uint64_t bufferStart_ = 0;
  bool ended_ = false;
  bool sawValue_ = false;
  MaybeError readError_;
};

// A byte in single quotes, escaped as the decoder's texts show it.
std::string quoteByte(unsigned char c) {
  static const char* hex = "0123456789abcdef";
  switch (c) {
    case '\'': return "'\\''";
    case '\\': return "'\\\\'";
    case '\a': return "'\\a'";
    case '\b': return "'\\b'";
    case '\f': return "'\\f'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    case '\v': return "'\\v'";
    default: break;
  }
  std::string out = "'";
  if (c < 0x20 || c == 0x7F) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  } else if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0xA0 || c == 0xA0 || c == 0xAD) {
    // Not printable: shown as an escape of the code point the byte stands for.
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 15];
  } else {
    utf8::append(out, c);
  }
  return out + "'";
}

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

class ReleaseDecoder : public nlohmann::json_sax<Json> {
 public:
  ReleaseDecoder(GitHubRelease& release, const BodyStreamBuffer& stream)
      : release_(release), stream_(stream) {}

  MaybeError result() const {
    if (syntaxError_) return syntaxError_;
    return typeError_;
  }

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

  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& error) override {
    if (error.id == 406) {  // a number beyond even long double; shown short, it may be huge
      const std::string number = lastToken.size() > 24 ? lastToken.substr(0, 24) + "..." : lastToken;
      syntaxError_ = Error{"json: number " + number + " is out of range"};
    } else {
      syntaxError_ = describeSyntaxError(position, lastToken, error.what());
    }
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

  // Turns the library's parse error into a text that names the offending
  // character and where it stood.
  Error describeSyntaxError(std::size_t position, const std::string& lastToken,
                            const std::string& what) const {
    if (stream_.readError()) return *stream_.readError();
    if (stream_.ended() && position > stream_.total())
      return Error{stream_.sawValue() ? "unexpected EOF" : "EOF"};

    // "... while parsing WHERE - MESSAGE; last read: '...'"
    std::string where, message;
    if (std::size_t p = what.find("while parsing "); p != std::string::npos) {
      const std::size_t dash = what.find(" - ", p);
      where = what.substr(p + 14, dash == std::string::npos ? std::string::npos : dash - p - 14);
      if (dash != std::string::npos) {
        const std::size_t end = what.find("; last read:", dash);
        message = what.substr(dash + 3, end == std::string::npos ? std::string::npos : end - dash - 3);
      }
    }
    std::string context;
    if (where == "object key") context = "looking for beginning of object key string";
    else if (where == "object separator") context = "after object key";
    else if (where == "object") context = "after object key:value pair";
    else if (where == "array") context = "after array element";
    else context = "looking for beginning of value";

    const bool lexical = message.rfind("unexpected ", 0) != 0;
    const int last = position > 0 ? stream_.byteAt(position - 1) : -1;
    // The letters just before the offending byte, from the lexer's record of
    // what it read rather than from the reads, which may have been one byte
    // each. A literal does not reset that record, so a run such as truefalse
    // is all there; a control character in it is written as <U+XXXX>.
    std::string_view read = lastToken;
    if (lexical && !read.empty())
      read.remove_suffix(read.size() >= 8 && read.compare(read.size() - 8, 3, "<U+") == 0 ? 8 : 1);
    std::size_t runStart = read.size();
    while (runStart > 0 && read[runStart - 1] >= 'a' && read[runStart - 1] <= 'z') --runStart;
    const std::string_view run = read.substr(runStart);
    const auto literalFor = [](char first) -> const char* {
      return first == 't' ? "true" : first == 'f' ? "false" : first == 'n' ? "null" : nullptr;
    };
    unsigned char offending = '?';
    if (lexical) {
      // The scanner stopped on the byte it just read.
      if (last >= 0) offending = static_cast<unsigned char>(last);
      if (message.rfind("invalid string", 0) == 0) {
        if (message.find("'\\u'") != std::string::npos || message.find("surrogate") != std::string::npos)
          context = "in \\u hexadecimal character escape";
        else if (message.find("after backslash") != std::string::npos)
          context = "in string escape code";
        else
          context = "in string literal";
      } else if (message.rfind("invalid number", 0) == 0) {
        if (message.find("after '.'") != std::string::npos) context = "after decimal point in numeric literal";
        else if (message.find("exponent") != std::string::npos) context = "in exponent of numeric literal";
        else context = "in numeric literal";
      } else if (message.rfind("invalid literal", 0) == 0 && !run.empty()) {
        const char* literal = literalFor(run[0]);
        const std::size_t length = literal ? std::strlen(literal) : 0;
        if (literal && run.compare(0, length, literal) == 0) {
          // That literal was complete: what follows it starts a new token,
          // and its first character is the one that does not belong.
          if (run.size() > length) offending = static_cast<unsigned char>(run[length]);
        } else if (literal && run.size() < length) {
          context = std::string("in literal ") + literal + " (expecting '" + literal[run.size()] + "')";
        }
      }
    } else if (last == '{' || last == '}' || last == '[' || last == ']' || last == ',' || last == ':') {
      offending = static_cast<unsigned char>(last);
    } else if (message.rfind("unexpected true literal", 0) == 0 || message.rfind("unexpected false literal", 0) == 0 ||
               message.rfind("unexpected null literal", 0) == 0) {
      offending = static_cast<unsigned char>(message[11]);
    } else if (!lastToken.empty()) {
      offending = static_cast<unsigned char>(lastToken[0]);  // a string or a number
    }
    return Error{"invalid character " + quoteByte(offending) + " " + context};
  }

  GitHubRelease& release_;
  const BodyStreamBuffer& stream_;
  std::vector<Frame> frames_;
  Slot next_ = Slot::Skip;
  bool topDone_ = false;
  MaybeError typeError_;
  MaybeError syntaxError_;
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

// Copies the body into the file through a 32 KiB buffer; each chunk goes to
// `progress` first when one is given.
MaybeError copyBody(http::Response& body, sys::File& file, ProgressWriter* progress) {
  std::vector<char> buffer(kChunkSize);
  for (;;) {
    http::ReadResult r = body.read(buffer.data(), buffer.size());
    if (r.count > 0) {
      if (progress) progress->Write(buffer.data(), r.count);
      if (MaybeError error = file.write(buffer.data(), r.count)) return error;
    }
    if (r.error) return r.error;
    if (r.count == 0) return {};
  }
}

}  // namespace

std::string apiBaseUrl() {
  std::string base = sys::environment("QUORLA_API_BASE_URL");
  return base.empty() ? QUORLA_DEFAULT_API_BASE_URL : base;
}

std::string releaseEndpoint() { return apiBaseUrl() + "/repos/dorvak/quorla/releases/latest"; }

MaybeError decodeRelease(http::Response& body, GitHubRelease& release) {
  BodyStreamBuffer stream(body);
  std::istream input(&stream);
  ReleaseDecoder decoder(release, stream);
  // Not strict: whatever follows the first value is left unread.
  Json::sax_parse(input, &decoder, nlohmann::detail::input_format_t::json, /*strict=*/false);
  return decoder.result();
}

MaybeError decodeRelease(std::string_view body, GitHubRelease& release) {
  StringBody source(body);
  return decodeRelease(source, release);
}

ReleaseInfo fetchReleaseInfo(const std::string& url) {
  ReleaseInfo info;
  http::GetResult got = http::defaultClient().get(url);
  if (got.error) {
    info.error = got.error;
    return info;
  }
  info.error = decodeRelease(*got.response, info.release);
  return info;  // the response closes here, its rest unread
}

MaybeError chooseAssets(const GitHubRelease& release, const std::string& executableName,
                        AssetChoice& choice) {
  const std::string digestName = executableName + ".sha256";
  choice = {};
  for (const Asset& asset : release.Assets) {
    if (asset.Name == executableName) choice.executableURL = asset.URL;
    if (asset.Name == digestName) choice.digestURL = asset.URL;
  }
  if (choice.executableURL.empty() || choice.digestURL.empty())
    return fail("Files not found in GitHub Release");
  return {};
}

std::size_t ProgressWriter::Write(const char*, std::size_t size) {
  Downloaded += static_cast<std::int64_t>(size);
  if (Total > 0) setProgress(*Bar, static_cast<double>(Downloaded) / static_cast<double>(Total));
  return size;
}

MaybeError downloadWithProgress(const std::string& path, const std::string& url,
                                gui::ProgressBar& bar) {
  http::GetResult got = http::defaultClient().get(url);
  if (got.error) return got.error;
  sys::OpenResult opened = sys::openFile(path, sys::OpenMode::CreateReadWrite, 0666);
  if (opened.error) return opened.error;
  ProgressWriter progress{got.response->declaredLength(), 0, &bar};
  MaybeError error = copyBody(*got.response, opened.file, &progress);
  opened.file.close();
  return error;
}

MaybeError downloadFile(const std::string& path, const std::string& url) {
  sys::OpenResult opened = sys::openFile(path, sys::OpenMode::CreateReadWrite, 0666);
  if (opened.error) return opened.error;
  http::GetResult got = http::defaultClient().get(url);
  if (got.error) return got.error;
  MaybeError error = copyBody(*got.response, opened.file, nullptr);
  got.response.reset();
  return error;
}

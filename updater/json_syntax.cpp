#include "updater/json_syntax.h"

#include "system/characters.h"

namespace json {

namespace {

constexpr const char* kHexEscape = "in \\u hexadecimal character escape";

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int hexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte in single quotes: printable characters as they are, the usual
// escapes, and any other byte as the escape of the code point it stands for.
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
  } else if (c <= 0xA0 || c == 0xAD) {
    // Not printable: shown as an escape of the code point the byte stands for.
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 15];
  } else {
    sys::utf8::append(out, c);
  }
  return out + "'";
}

}  // namespace

std::size_t SyntaxCheck::take(const char* data, std::size_t size) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  while (i < size && !fault_ && !complete()) {
    // Runs that need no record: white space between tokens, and plain
    // characters inside a string.
    if (token_ == Token::None && !literalEnded_ && isSpace(bytes[i])) {
      while (i < size && isSpace(bytes[i])) ++i;
      continue;
    }
    if (token_ == Token::String && string_ == InString::Text && highSurrogate_ == 0) {
      const std::size_t first = i;
      while (i < size && bytes[i] >= 0x20 && bytes[i] < 0x80 && bytes[i] != '"' && bytes[i] != '\\') ++i;
      if (i > first) {
        sawValue_ = true;
        if (use_ != StringUse::Skip) emit(data + first, i - first);
        continue;
      }
    }
    take(bytes[i++]);
  }
  return i;
}

bool SyntaxCheck::take(unsigned char c) {
  if (fault_) return false;
  if (complete()) return true;
  const bool afterLiteral = literalEnded_;
  literalEnded_ = false;
  if (!isSpace(c)) sawValue_ = true;
  switch (token_) {
    case Token::String: return stringByte(c);
    case Token::Literal: return literalByte(c);
    case Token::Number:
      switch (numberByte(c)) {
        case Step::Taken: return true;
        case Step::Refused: return false;
        case Step::Ended: break;  // the byte comes after the number
      }
      if (!tokenDone()) return false;
      if (place_ == Place::Done) return true;
      break;
    case Token::None: break;
  }
  return between(c, afterLiteral);
}

void SyntaxCheck::end() {
  if (fault_ || (place_ == Place::Done && token_ == Token::None)) return;
  // A number ends with the text; any other token is cut short.
  if (token_ == Token::Number && numberComplete()) {
    if (!tokenDone() || place_ == Place::Done) return;
  }
  fault_ = sawValue_ ? "unexpected EOF" : "EOF";
}

// A byte outside any token: white space, punctuation, or the first byte of a
// token.
bool SyntaxCheck::between(unsigned char c, bool afterLiteral) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r': return true;
    case '{':
    case '[':
      if (!valueExpected()) return refuse(c);
      if (objects_.size() == kMaxDepth) {
        fault_ = "invalid character " + quoteByte(c) + " exceeded max depth";
        return false;
      }
      if (handler_) handler_->beginValue(c == '{' ? Kind::Object : Kind::Array);
      objects_.push_back(c == '{');
      place_ = c == '{' ? Place::FirstKey : Place::FirstElement;
      return true;
    case '}':
    case ']':
      if (c == '}' ? place_ != Place::FirstKey && place_ != Place::AfterMember
                   : place_ != Place::FirstElement && place_ != Place::AfterElement)
        return refuse(c);
      objects_.pop_back();
      if (handler_) handler_->endContainer();
      valueDone();
      return true;
    case ',':
      if (place_ != Place::AfterMember && place_ != Place::AfterElement) return refuse(c);
      place_ = place_ == Place::AfterMember ? Place::Key : Place::Value;
      return true;
    case ':':
      if (place_ != Place::Colon) return refuse(c);
      place_ = Place::Value;
      return true;
    case '"':
      start(Token::String, c);
      string_ = InString::Text;
      use_ = told_ ? handler_->beginString(keyExpected()) : StringUse::Skip;
      return true;
    case 't':
    case 'f':
    case 'n':
      // Whether a literal belongs here is known once it has been read whole.
      start(Token::Literal, c);
      if (told_) handler_->beginValue(c == 'n' ? Kind::Null : Kind::Bool);
      literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
      literalMatched_ = 1;
      literalRunsOn_ = afterLiteral;
      return true;
    default:
      if (c == '-' || isDigit(c)) {
        start(Token::Number, c);
        if (told_) handler_->beginValue(Kind::Number);
        number_ = c == '-' ? InNumber::Minus : c == '0' ? InNumber::Zero : InNumber::Digits;
        return true;
      }
      return refuse(c);  // a NUL, a byte-order mark or any other byte
  }
}

bool SyntaxCheck::stringByte(unsigned char c) {
  const bool reading = use_ != StringUse::Skip;
  switch (string_) {
    case InString::Text:
      if (c == '\\') {
        string_ = InString::Escape;
        return true;
      }
      if (reading) flushHighSurrogate();
      if (c == '"') {
        if (told_) handler_->endString();
        return tokenDone();
      }
      if (c < 0x20) return refuse(c);
      if (c >= 0x80) {
        // The first byte of a UTF-8 sequence: how many follow, and the range
        // of the next one (which rules out overlong forms, surrogates and code
        // points beyond U+10FFFF).
        utf8Low_ = 0x80;
        utf8High_ = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) utf8Left_ = 1;
        else if (c >= 0xE0 && c <= 0xEF) utf8Left_ = 2;
        else if (c >= 0xF0 && c <= 0xF4) utf8Left_ = 3;
        else return refuse(c);
        if (c == 0xE0) utf8Low_ = 0xA0;
        if (c == 0xED) utf8High_ = 0x9F;
        if (c == 0xF0) utf8Low_ = 0x90;
        if (c == 0xF4) utf8High_ = 0x8F;
        string_ = InString::Utf8;
      }
      if (reading) emit(reinterpret_cast<const char*>(&c), 1);
      return true;
    case InString::Utf8:
      if (c < utf8Low_ || c > utf8High_) return refuse(c);
      utf8Low_ = 0x80;
      utf8High_ = 0xBF;
      if (--utf8Left_ == 0) string_ = InString::Text;
      if (reading) emit(reinterpret_cast<const char*>(&c), 1);
      return true;
    case InString::Escape: {
      char decoded = static_cast<char>(c);
      switch (c) {
        case '"':
        case '\\':
        case '/': break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'u':
          string_ = InString::Hex;
          hexValue_ = 0;
          hexDigits_ = 0;
          return true;
        default: return refuse(c);
      }
      string_ = InString::Text;
      if (reading) {
        flushHighSurrogate();
        emit(&decoded, 1);
      }
      return true;
    }
    case InString::Hex: {
      const int digit = hexDigit(c);
      if (digit < 0) return refuse(c);
      hexValue_ = hexValue_ * 16 + static_cast<unsigned>(digit);
      if (++hexDigits_ == 4) escapedCode();
      return true;
    }
  }
  return refuse(c);
}

// The four digits of a \u escape have been read. A surrogate that is not half
// of a pair reads as U+FFFD: the grammar allows it, and the text stays UTF-8.
void SyntaxCheck::escapedCode() {
  const char32_t code = hexValue_;
  string_ = InString::Text;
  if (use_ == StringUse::Skip) return;
  const bool low = sys::utf16::isLowSurrogate(code);
  if (low && highSurrogate_ != 0) {
    emitCode(sys::utf16::combine(highSurrogate_, code));
    highSurrogate_ = 0;
    return;
  }
  flushHighSurrogate();
  if (sys::utf16::isHighSurrogate(code)) highSurrogate_ = code;
  else emitCode(low ? 0xFFFD : code);
}

void SyntaxCheck::emitCode(char32_t code) {
  std::string bytes;
  sys::utf8::append(bytes, code);
  emit(bytes.data(), bytes.size());
}

// A high surrogate read last stands alone after all.
void SyntaxCheck::flushHighSurrogate() {
  if (highSurrogate_ == 0) return;
  highSurrogate_ = 0;
  emitCode(0xFFFD);
}

SyntaxCheck::Step SyntaxCheck::numberByte(unsigned char c) {
  const bool exponent = c == 'e' || c == 'E';
  switch (number_) {
    case InNumber::Minus:
      if (!isDigit(c)) return refuseNumber(c);
      number_ = c == '0' ? InNumber::Zero : InNumber::Digits;
      break;
    case InNumber::Zero:
    case InNumber::Digits:
      if (c == '.') number_ = InNumber::Point;
      else if (exponent) number_ = InNumber::Exponent;
      else if (!isDigit(c) || number_ == InNumber::Zero) return Step::Ended;
      break;
    case InNumber::Point:
      if (!isDigit(c)) return refuseNumber(c);
      number_ = InNumber::Fraction;
      break;
    case InNumber::Fraction:
      if (exponent) number_ = InNumber::Exponent;
      else if (!isDigit(c)) return Step::Ended;
      break;
    case InNumber::Exponent:
      if (c == '+' || c == '-') number_ = InNumber::ExponentSign;
      else if (isDigit(c)) number_ = InNumber::ExponentDigits;
      else return refuseNumber(c);
      break;
    case InNumber::ExponentSign:
      if (!isDigit(c)) return refuseNumber(c);
      number_ = InNumber::ExponentDigits;
      break;
    case InNumber::ExponentDigits:
      if (!isDigit(c)) return Step::Ended;
      break;
  }
  return Step::Taken;
}

bool SyntaxCheck::numberComplete() const {
  return number_ == InNumber::Zero || number_ == InNumber::Digits || number_ == InNumber::Fraction ||
         number_ == InNumber::ExponentDigits;
}

bool SyntaxCheck::literalByte(unsigned char c) {
  if (c == static_cast<unsigned char>(literal_[literalMatched_])) {
    if (literal_[++literalMatched_] != '\0') return true;
    literalEnded_ = true;
    return tokenDone();
  }
  // Letters that run on from a literal read as one word: it is the first
  // letter after the literal that is out of place.
  if (literalRunsOn_) return misplaced();
  return refuse(c);
}

// A token begins; the handler hears of it only where it may stand (a string
// as a key or a value, anything else as a value).
void SyntaxCheck::start(Token token, unsigned char c) {
  token_ = token;
  tokenFirst_ = c;
  told_ = handler_ && (valueExpected() || (token == Token::String && keyExpected()));
}

// A token has been read whole: it takes its place, or it is out of place and
// its first byte is the one at fault.
bool SyntaxCheck::tokenDone() {
  const bool key = token_ == Token::String && keyExpected();
  if (!key && !valueExpected()) return misplaced();
  token_ = Token::None;
  if (key) place_ = Place::Colon;
  else valueDone();
  return true;
}

void SyntaxCheck::valueDone() {
  place_ = objects_.empty() ? Place::Done : objects_.back() ? Place::AfterMember : Place::AfterElement;
}

bool SyntaxCheck::refuse(unsigned char c) {
  fault_ = "invalid character " + quoteByte(c) + " " + context();
  return false;
}

SyntaxCheck::Step SyntaxCheck::refuseNumber(unsigned char c) {
  refuse(c);
  return Step::Refused;
}

bool SyntaxCheck::misplaced() {
  token_ = Token::None;
  return refuse(tokenFirst_);
}

// Where the check stands, as the fault texts say it.
std::string SyntaxCheck::context() const {
  switch (token_) {
    case Token::String:
      if (string_ == InString::Text || string_ == InString::Utf8) return "in string literal";
      if (string_ == InString::Escape) return "in string escape code";
      return kHexEscape;
    case Token::Number:
      if (number_ == InNumber::Point) return "after decimal point in numeric literal";
      if (number_ >= InNumber::Exponent) return "in exponent of numeric literal";
      return "in numeric literal";
    case Token::Literal:
      return std::string("in literal ") + literal_ + " (expecting '" + literal_[literalMatched_] + "')";
    case Token::None: break;
  }
  switch (place_) {
    case Place::Value:
    case Place::FirstElement: return "looking for beginning of value";
    case Place::FirstKey:
    case Place::Key: return "looking for beginning of object key string";
    case Place::Colon: return "after object key";
    case Place::AfterMember: return "after object key:value pair";
    case Place::AfterElement: return "after array element";
    case Place::Done: break;
  }
  return "after top-level value";
}

}  // namespace json

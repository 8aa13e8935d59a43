#pragma once
// The syntax of a JSON text, followed byte by byte as a reader takes it in,
// and what the text says, told to a handler as it passes. The check keeps its
// own record of where it stands (the token it is in, what may come next) and
// words a fault from that record alone, so the texts stay the same however the
// text arrives. It holds no more than the kinds of the open containers, at
// most kMaxDepth of them: strings, numbers and white space cost nothing
// however long they are, and a string's text goes to the handler only when it
// asks for it.
//
// It refuses what nlohmann-json refuses, at the same byte, with two
// differences: a byte-order mark, which that library would skip, is refused;
// and an escaped surrogate that is not half of a pair, which that library
// refuses, is taken, since the grammar allows any \u escape (it reads as
// U+FFFD).
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace json {

// The kinds of value, as type errors name them.
enum class Kind : unsigned char { String, Number, Bool, Null, Array, Object };

// What becomes of a string's text.
enum class StringUse : unsigned char {
  Skip,  // only its syntax is checked
  Read,  // decoded to UTF-8 for text(); an unpaired surrogate reads as U+FFFD
};

// Told what the text holds, in the order it comes. Only tokens that stand
// where they may are told: a misplaced token is a fault once it is read whole.
class Handler {
 public:
  virtual ~Handler() = default;
  // A value other than a string begins: a number, a literal, '{' or '['.
  virtual void beginValue(Kind kind) = 0;
  // A string begins, as an object's key or as a value.
  virtual StringUse beginString(bool key) = 0;
  // A piece of the string's decoded text, when beginString asked for it.
  virtual void text(const char* data, std::size_t size) = 0;
  virtual void endString() = 0;
  // The innermost open object or array ends.
  virtual void endContainer() = 0;
};

class SyntaxCheck {
 public:
  // Deeper nesting is refused, in the words of Go's decoder ("exceeded max
  // depth"): each open container costs a bit, so the bits are bounded too.
  static constexpr std::size_t kMaxDepth = 1'000'000;

  explicit SyntaxCheck(Handler* handler = nullptr) : handler_(handler) {}

  // Takes bytes until they run out, the first value is complete, or one is
  // refused (fault() then says why, and no more may be given). Gives how many
  // were taken.
  std::size_t take(const char* data, std::size_t size);
  // Takes one byte; false when it cannot stand there. Bytes after the first
  // value are taken and never looked at.
  bool take(unsigned char c);
  // The text has ended: a value still open is a fault ("EOF" when nothing but
  // white space came, else "unexpected EOF").
  void end();

  // Whether the first value has been read whole.
  bool complete() const { return place_ == Place::Done && token_ == Token::None; }
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  enum class Place : unsigned char {
    Value,         // a value must come
    FirstElement,  // after '[': a value or ']'
    FirstKey,      // after '{': a key or '}'
    Key,           // after ',' in an object
    Colon,         // after a key
    AfterMember,   // ',' or '}'
    AfterElement,  // ',' or ']'
    Done,          // the first value is complete
  };
  enum class Token : unsigned char { None, String, Number, Literal };
  enum class InString : unsigned char { Text, Utf8, Escape, Hex };
  enum class InNumber : unsigned char { Minus, Zero, Digits, Point, Fraction, Exponent, ExponentSign, ExponentDigits };
  enum class Step : unsigned char { Taken, Ended, Refused };

  bool between(unsigned char c, bool afterLiteral);
  bool stringByte(unsigned char c);
  void escapedCode();
  Step numberByte(unsigned char c);
  bool literalByte(unsigned char c);
  void start(Token token, unsigned char c);
  bool tokenDone();
  void valueDone();
  bool valueExpected() const { return place_ == Place::Value || place_ == Place::FirstElement; }
  bool keyExpected() const { return place_ == Place::FirstKey || place_ == Place::Key; }
  bool numberComplete() const;
  bool refuse(unsigned char c);
  Step refuseNumber(unsigned char c);
  bool misplaced();
  std::string context() const;

  // The string's text, for a handler that reads it.
  void emit(const char* data, std::size_t size) { handler_->text(data, size); }
  void emitCode(char32_t code);
  void flushHighSurrogate();

  Handler* handler_;
  std::vector<bool> objects_;  // the open containers, innermost last: true for an object
  Place place_ = Place::Value;
  Token token_ = Token::None;
  unsigned char tokenFirst_ = 0;
  bool sawValue_ = false;      // a byte other than white space came
  bool literalEnded_ = false;  // the byte before was the last of a literal
  bool told_ = false;          // the token in hand was told to the handler

  InString string_ = InString::Text;
  StringUse use_ = StringUse::Skip;
  unsigned hexValue_ = 0;
  int hexDigits_ = 0;
  char32_t highSurrogate_ = 0;  // read, waiting for its low half
  int utf8Left_ = 0;
  unsigned char utf8Low_ = 0, utf8High_ = 0;  // the range of the next continuation byte

  InNumber number_ = InNumber::Minus;

  const char* literal_ = "";
  std::size_t literalMatched_ = 0;
  bool literalRunsOn_ = false;  // it began right after another literal

  std::optional<std::string> fault_;
};

}  // namespace json

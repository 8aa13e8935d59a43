#pragma once
// The syntax of a JSON text, followed byte by byte as a reader takes it in.
// The check keeps its own record of where it stands (the token it is in, what
// may come next) and words a fault from that record alone, so the texts stay
// the same whichever library turns the text into values and however the text
// arrives. It refuses what nlohmann-json refuses, at the same byte, and one
// thing more: a byte-order mark, which that library would skip.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace json {

class SyntaxCheck {
 public:
  // Takes the next byte. False when the byte cannot stand there: fault() then
  // says why, and no more bytes may be given. Bytes after the first value are
  // taken and never looked at.
  bool take(unsigned char c);
  // The text has ended: a value still open is a fault ("EOF" when nothing but
  // white space came, else "unexpected EOF").
  void end();

  const std::optional<std::string>& fault() const { return fault_; }
  // A fault for byte `c` where the check stands now, for a reader that gave up
  // on a byte the check let pass.
  std::string faultAt(unsigned char c) const;
  // The number read last, cut short after 24 bytes with "...".
  const std::string& lastNumber() const { return lastNumber_; }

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
  enum class InString : unsigned char { Text, Utf8, Escape, Hex, LowBackslash, LowU, LowHex };
  enum class InNumber : unsigned char { Minus, Zero, Digits, Point, Fraction, Exponent, ExponentSign, ExponentDigits };
  enum class Step : unsigned char { Taken, Ended, Refused };

  bool between(unsigned char c, bool afterLiteral);
  bool stringByte(unsigned char c);
  Step numberByte(unsigned char c);
  bool literalByte(unsigned char c);
  void start(Token token, unsigned char c);
  bool tokenDone();
  void valueDone();
  bool valueExpected() const { return place_ == Place::Value || place_ == Place::FirstElement; }
  bool numberComplete() const;
  bool refuse(unsigned char c);
  Step refuseNumber(unsigned char c);
  bool misplaced();
  std::string context() const;

  std::vector<bool> objects_;  // the open containers, innermost last: true for an object
  Place place_ = Place::Value;
  Token token_ = Token::None;
  unsigned char tokenFirst_ = 0;
  bool sawValue_ = false;      // a byte other than white space came
  bool literalEnded_ = false;  // the byte before was the last of a literal

  InString string_ = InString::Text;
  unsigned hexValue_ = 0;
  int hexDigits_ = 0;
  int utf8Left_ = 0;
  unsigned char utf8Low_ = 0, utf8High_ = 0;  // the range of the next continuation byte

  InNumber number_ = InNumber::Minus;
  std::string numberText_;  // the number being read, up to 25 bytes
  std::size_t numberLength_ = 0;
  std::string lastNumber_;  // the last complete one, as lastNumber() gives it

  const char* literal_ = "";
  std::size_t literalMatched_ = 0;
  bool literalRunsOn_ = false;  // it began right after another literal

  std::optional<std::string> fault_;
};

}  // namespace json

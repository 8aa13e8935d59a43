#include "updater/installer.h"

#include <vector>

#include "system/characters.h"
#include "system/system.h"

namespace {

bool isAsciiSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The Unicode White_Space characters beyond ASCII. U+FEFF is deliberately
// absent: a byte-order mark in front of the digest must make it fail.
bool isWideSpace(char32_t c) {
  switch (c) {
    case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The length of the white-space character that `decoded` describes, or 0.
std::size_t spaceLength(const sys::utf8::Decoded& decoded) {
  if (decoded.code == sys::utf8::kInvalid) return 0;
  if (decoded.code < 0x80) return isAsciiSpace(static_cast<unsigned char>(decoded.code)) ? 1 : 0;
  return isWideSpace(decoded.code) ? decoded.length : 0;
}

std::string lowerHex(const std::array<std::uint8_t, 32>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0F];
  }
  return hex;
}

// `computed` is lower-case hex. No character outside ASCII folds to a hex digit,
// so any such byte in `expected` already means a difference.
bool sameDigest(const std::string& expected, const std::string& computed) {
  if (expected.size() != computed.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const char c = expected[i];
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (sys::asciiLower(c) != sys::asciiLower(computed[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = spaceLength(sys::utf8::decodeFirst(text));
    if (length == 0) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t length = spaceLength(sys::utf8::decodeLast(text));
    if (length == 0) break;
    text.remove_suffix(length);
  }
  return text;
}

MaybeError checkSHA256(const std::string& path, const std::string& expected) {
  sys::OpenResult opened = sys::openFile(path, sys::OpenMode::Read);
  if (opened.error) return opened.error;

  sys::Sha256 sha;
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    // A read error ends the pass: the partial digest cannot match, so the
    // check still fails, with the mismatch message.
    const sys::ReadResult got = opened.file.read(buffer.data(), buffer.size());
    if (got.error || got.count == 0) break;
    sha.update(buffer.data(), got.count);
  }
  const std::string computed = lowerHex(sha.finish());
  opened.file.close();

  if (sameDigest(expected, computed)) return {};
  // Joined piece by piece: the expected text comes from outside and may hold
  // '%'; and in one allocation, since it may be as large as a program.
  const std::string before = "хеш не совпал. Ожидали: ", between = ", получили: ";
  std::string message;
  message.reserve(before.size() + expected.size() + between.size() + computed.size());
  message.append(before).append(expected).append(between).append(computed);
  return fail(std::move(message));
}

MaybeError replaceBinary(const std::string& stagedPath, const std::string& target) {
  // The staged program whole in memory: its own pages, mapped, so that
  // holding it costs neither a copy nor the time to fill one.
  sys::MapResult staged = sys::mapFile(stagedPath);
  if (staged.error) return staged.error;

  // The new program is written beside the target and moved over it in one
  // step, so a failure at any point leaves the old program in place.
  const std::string fresh = target + ".new";
  sys::removeFile(fresh);  // a leftover of a killed run, perhaps read-only
  sys::OpenResult opened = sys::openFile(fresh, sys::OpenMode::CreateWriteOnly, 0755);
  if (opened.error) return opened.error;

  MaybeError error = opened.file.write(staged.content);
  if (!error) error = opened.file.sync();
  MaybeError closed = opened.file.close();
  if (!error) error = std::move(closed);
  if (!error) error = sys::replaceFile(fresh, target);
  if (error) sys::removeFile(fresh);
  return error;
}

void launchApp(const std::string& target) {
  sys::startProcess(target);  // a failed start ends the updater all the same
  sys::exitProcess(0);
}

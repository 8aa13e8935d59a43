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

namespace {

// Reads `file` from where it stands to its end in 32 KiB pieces, handing each
// to `use`; the first read error, or the first error of `use`, ends it.
template <typename Use>
MaybeError readInChunks(sys::File& file, Use use) {
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    const sys::ReadResult got = file.read(buffer.data(), buffer.size());
    if (got.error) return got.error;
    if (got.count == 0) return {};
    if (MaybeError error = use(buffer.data(), got.count)) return error;
  }
}

}  // namespace

MaybeError checkSHA256(const std::string& path, const std::string& expected) {
  sys::OpenResult opened = sys::openFile(path, sys::OpenMode::ReadNoFollow);
  if (opened.error) return opened.error;
  return checkSHA256(opened.file, expected);
}

MaybeError checkSHA256(sys::File& file, const std::string& expected, NewProgram* copy) {
  sys::Sha256 sha;
  // A read error ends the pass: the partial digest cannot match, so the
  // check still fails, with the mismatch message.
  if (!file.rewind()) {
    (void)readInChunks(file, [&](const char* data, std::size_t size) {
      sha.update(data, size);
      if (copy) copy->append(data, size);
      return MaybeError{};
    });
  }
  const std::string computed = lowerHex(sha.finish());

  if (sameDigest(expected, computed)) return {};
  // Joined piece by piece: the expected text comes from outside and may hold
  // '%'; and in one allocation, since it may be as large as a program.
  const std::string before = "хеш не совпал. Ожидали: ", between = ", получили: ";
  std::string message;
  message.reserve(before.size() + expected.size() + between.size() + computed.size());
  message.append(before).append(expected).append(between).append(computed);
  return fail(std::move(message));
}

// --- The new program ------------------------------------------------------------

NewProgram::NewProgram(const std::string& target) : target_(target), fresh_(target + ".new") {
  // Its failures are the target's, as users know no other name.
  sys::OpenResult opened = sys::createFresh(fresh_, 0755, target_);
  made_ = !opened.error;
  file_ = std::move(opened.file);
}

NewProgram::~NewProgram() {
  file_.close();
  if (made_) sys::removeFile(fresh_);
}

void NewProgram::append(const char* data, std::size_t size) {
  if (failure_) return;
  if (made_) {
    failure_ = file_.write(data, size);
  } else {
    kept_.append(data, size);
  }
}

MaybeError NewProgram::install() {
  if (failure_) return failure_;
  if (!made_) return writeInPlace();
  if (MaybeError error = file_.sync()) return error;
  // Someone put another file at the new program's name: what was checked is
  // still in this open file, and goes into the target itself.
  if (!file_.isAt(fresh_)) return writeInPlace();
  if (MaybeError error = file_.close()) return error;
  MaybeError error = sys::replaceFile(fresh_, target_);
  if (!error) made_ = false;  // it is the target now
  return error;
}

MaybeError NewProgram::writeInPlace() {
  sys::OpenResult opened = sys::rewriteInPlace(target_, 0755);
  if (opened.error) return opened.error;
  MaybeError error;
  if (!made_) {
    error = opened.file.write(kept_.data(), kept_.size());
  } else if (!(error = file_.rewind())) {
    error = readInChunks(file_, [&](const char* data, std::size_t size) { return opened.file.write(data, size); });
  }
  if (!error) error = opened.file.sync();
  MaybeError closed = opened.file.close();
  return error ? error : closed;
}

MaybeError replaceBinary(const std::string& stagedPath, const std::string& target) {
  sys::OpenResult staged = sys::openFile(stagedPath, sys::OpenMode::ReadNoFollow);
  if (staged.error) return staged.error;
  NewProgram program(target);
  MaybeError unread = readInChunks(staged.file, [&](const char* data, std::size_t size) {
    program.append(data, size);
    return MaybeError{};
  });
  if (unread) return unread;  // the target is not touched
  return program.install();
}

void launchApp(const std::string& target) {
  sys::startProcess(target);  // a failed start ends the updater all the same
  sys::exitProcess(0);
}

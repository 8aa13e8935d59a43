// The parts of the system layer that are the same on every platform: the
// form of file error texts, reading a file whole, the replacing move's wait
// for a passing hold, and the lexical cleaning of joined paths.
#include "system/system.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "system/system_platform.h"

namespace sys {

std::string trimTrailingLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string fileErrorText(const char* op, const std::string& path, long code) {
  return std::string(op) + " " + path + ": " + reason(code);
}

MaybeError File::write(const void* data, std::size_t size) {
  return writeAll(static_cast<const char*>(data), size, nullptr);
}

MaybeError File::write(const MappedFile& content) {
  // What the system does not copy itself (all of it where it cannot, or the
  // rest after a failure) is written from the mapping, where the failure
  // comes back with its own text: the read's or the write's.
  const std::size_t copied = platform::copyWithinSystem(content.source_.handle_, handle_, content.size_);
  return writeAll(content.data_ + copied, content.size_ - copied, &content.path_);
}

MapResult mapFile(const std::string& path) {
  MapResult result;
  OpenResult opened = openFile(path, OpenMode::Read);
  if (opened.error) {
    result.error = std::move(opened.error);
    return result;
  }
  if (const long error = platform::mapWhole(opened.file.handle_, result.content.data_, result.content.size_)) {
    result.error = fail(fileErrorText("read", path, error));
    return result;
  }
  result.content.path_ = path;
  result.content.source_ = std::move(opened.file);
  return result;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : path_(std::move(other.path_)), source_(std::move(other.source_)), data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    if (data_) platform::unmap(data_, size_);
    path_ = std::move(other.path_);
    source_ = std::move(other.source_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) platform::unmap(data_, size_);
}

ReadAllResult readWholeFile(const std::string& path) {
  ReadAllResult result;
  OpenResult opened = openFile(path, OpenMode::Read);
  if (opened.error) {
    result.error = std::move(opened.error);
    return result;
  }
  // Room for the whole file up front: grown by doubling, the text would copy
  // its bytes again at every step and hold up to one and a half copies.
  const std::int64_t size = opened.file.size();
  if (size > 0) result.content.reserve(static_cast<std::size_t>(size));
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ReadResult got = opened.file.read(buffer.data(), buffer.size());
    if (got.error) {
      result.content.clear();
      result.error = std::move(got.error);
      return result;
    }
    if (got.count == 0) break;
    result.content.append(buffer.data(), got.count);
  }
  return result;
}

namespace {

// A scanner or an indexer lets go of a new file within moments. The first
// pause is short, so that a brief hold costs next to nothing; the pauses
// double up to this much waiting in all, after which the hold is reported.
constexpr int kFirstPauseMilliseconds = 10;
constexpr int kLongestWaitMilliseconds = 2000;

}  // namespace

MaybeError replaceFile(const std::string& from, const std::string& to) {
  long error = platform::moveReplacing(from, to);
  int waited = 0;
  for (int pause = kFirstPauseMilliseconds;
       error != 0 && platform::isMomentaryHold(error) && waited < kLongestWaitMilliseconds; pause *= 2) {
    const int step = std::min(pause, kLongestWaitMilliseconds - waited);
    sleepMilliseconds(step);
    waited += step;
    error = platform::moveReplacing(from, to);
  }
  if (error != 0) return fail("replace " + to + ": " + reason(error));
  return {};
}

std::string joinPath(const std::string& folder, const std::string& name) {
  const char separator = platform::pathSeparator();
  std::string joined;
  if (folder.empty()) {
    joined = name;
  } else if (name.empty()) {
    joined = folder;
  } else if (platform::isPathSeparator(folder.back())) {
    // No doubled separator: on Windows "\" + "\x" would read as the start
    // of a network path.
    std::size_t skip = 0;
    while (skip < name.size() && platform::isPathSeparator(name[skip])) ++skip;
    joined = folder + name.substr(skip);
  } else {
    joined = folder + separator + name;
  }
  if (joined.empty()) return joined;

  // Lexical clean: no empty or "." elements, ".." eats the element before
  // it, nothing above the root; the volume stays in front as it was written,
  // with the platform's separator.
  const std::size_t volume = platform::volumeLength(joined);
  std::string cleaned = joined.substr(0, volume);
  std::replace_if(cleaned.begin(), cleaned.end(), platform::isPathSeparator, separator);
  const bool rooted = volume < joined.size() && platform::isPathSeparator(joined[volume]);
  std::vector<std::string> parts;
  std::size_t start = volume;
  while (start <= joined.size()) {
    std::size_t end = start;
    while (end < joined.size() && !platform::isPathSeparator(joined[end])) ++end;
    std::string part = joined.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(std::move(part));
  }
  if (rooted) cleaned += separator;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) cleaned += separator;
    cleaned += parts[i];
  }
  if (parts.empty() && !rooted) cleaned += '.';
  return cleaned;
}

}  // namespace sys

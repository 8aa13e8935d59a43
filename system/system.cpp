// The parts of the system layer that are the same on every platform: the
// form of file error texts, the life of an open file, reading a file whole,
// the walk that makes a folder with its parents, the replacing move's wait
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

// --- File -------------------------------------------------------------------

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = platform::kNoHandle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (isOpen()) platform::closeHandle(handle_);
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = platform::kNoHandle;
  }
  return *this;
}

File::~File() {
  if (isOpen()) platform::closeHandle(handle_);
}

bool File::isOpen() const { return handle_ != platform::kNoHandle; }

MaybeError File::close() {
  if (!isOpen()) return {};
  const std::intptr_t handle = handle_;
  handle_ = platform::kNoHandle;
  if (const long error = platform::closeHandle(handle)) return fail(fileErrorText("close", path_, error));
  return {};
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
  OpenResult opened = openFile(path, OpenMode::ReadNoFollow);
  if (opened.error) {
    ReadAllResult result;
    result.error = std::move(opened.error);
    return result;
  }
  return readWholeFile(opened.file);
}

ReadAllResult readWholeFile(File& file) {
  ReadAllResult result;
  if (MaybeError error = file.rewind()) {
    result.error = std::move(error);
    return result;
  }
  // Room for the whole file up front: grown by doubling, the text would copy
  // its bytes again at every step and hold up to one and a half copies.
  const std::int64_t size = file.size();
  if (size > 0) result.content.reserve(static_cast<std::size_t>(size));
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ReadResult got = file.read(buffer.data(), buffer.size());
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

// --- Folders ----------------------------------------------------------------

bool makeDirectories(const std::string& path, unsigned permissions) {
  if (path.empty()) return false;
  if (platform::isDirectory(path)) return true;
  // Each prefix that ends before a separator is a parent; the path itself
  // comes last. The volume ("C:", "\\server\share") is never made.
  using platform::isPathSeparator;
  for (std::size_t i = platform::volumeLength(path) + 1; i <= path.size(); ++i) {
    if (i < path.size() && !isPathSeparator(path[i])) continue;
    if (isPathSeparator(path[i - 1])) continue;
    if (!platform::makeDirectory(path.substr(0, i), permissions)) break;  // the check below tells
  }
  return platform::isDirectory(path);
}

// --- The replacing move -----------------------------------------------------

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
  // Users read this as the target's: it could not be opened to take the new
  // program.
  if (error != 0) return fail(fileErrorText("open", to, error));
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

/*
 * File helpers for tests, taking UTF-8 paths that go through u8path so non-ASCII names also work
 * on Windows. TempDir makes a fresh folder under the system's temporary directory and deletes it,
 * read-only contents included, when destroyed; WorkingDirectory changes the current directory for
 * one scope. The reading helpers swallow errors and return empty, zero or false, while writeFile
 * and makeFolder throw.
 */
#include "support/files.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

fs::path native(const std::string& utf8) { return fs::u8path(utf8); }

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  const fs::path base = fs::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    std::ostringstream name;
    // Two random numbers in hex make the name; create_directory returns false when the folder
    // already exists, so a clash just tries again, up to 100 times.
    name << "quorla-test-" << std::hex << random() << random();
    const fs::path candidate = base / name.str();
    if (fs::create_directory(candidate)) {
      path_ = candidate.u8string();
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder in " + base.u8string());
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only leftovers of a test must not keep the folder alive.
  for (auto& entry : fs::recursive_directory_iterator(native(path_), ignored))
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(native(path_), ignored);
}

std::string TempDir::operator/(const std::string& name) const {
  // The name is joined as given, without normalisation, so a name that contains separators reaches
  // into subfolders.
  return path_ + static_cast<char>(fs::path::preferred_separator) + name;
}

WorkingDirectory::WorkingDirectory(const std::string& folder) : previous_(fs::current_path().u8string()) {
  fs::current_path(native(folder));
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  fs::current_path(native(previous_), ignored);
}

void writeFile(const std::string& path, const std::string& content, unsigned mode) {
  {
    // The inner block closes the stream, so the content is flushed before the permissions change
    // below.
    std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
  }
  // Replaces the permission bits with `mode`, for example 0755 for an executable; it throws if
  // that fails.
  fs::permissions(native(path), static_cast<fs::perms>(mode));
}

std::string readFile(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::uint64_t fileSize(const std::string& path) {
  std::error_code ignored;
  const std::uintmax_t size = fs::file_size(native(path), ignored);
  // A missing file gives 0, the same as an empty one, which is why callers use a size above 0 to
  // mean "has content".
  return ignored ? 0 : static_cast<std::uint64_t>(size);
}

void makeFolder(const std::string& path) {
  if (!fs::create_directory(native(path))) throw std::runtime_error("cannot make " + path);
}

bool exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status counts a dangling symbolic link as existing.
  return fs::exists(fs::symlink_status(native(path), ignored));
}

bool isDirectory(const std::string& path) {
  std::error_code ignored;
  return fs::is_directory(native(path), ignored);
}

bool isReadOnly(const std::string& path) {
  std::error_code ignored;
  // Only the owner's write bit is checked; group and other bits are ignored.
  return (fs::status(native(path), ignored).permissions() & fs::perms::owner_write) == fs::perms::none;
}

std::string sha256Hex(const std::string& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : sha256Digest(bytes)) {
    // The high nibble comes first: the byte 0xA5 becomes "a5".
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

}  // namespace testing_support

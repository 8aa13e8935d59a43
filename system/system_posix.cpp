// placeholder: replaced by the real POSIX implementation
#include "system/system.h"
#include <unistd.h>
namespace sys {
std::string reason(long) { return ""; }
std::string fileErrorText(const char* op, const std::string& path, long code) { return std::string(op) + " " + path + ": " + reason(code); }
File::File(File&&) noexcept {}
File& File::operator=(File&&) noexcept { return *this; }
File::~File() {}
bool File::isOpen() const { return false; }
ReadResult File::read(void*, std::size_t) { return {}; }
MaybeError File::write(const void*, std::size_t) { return {}; }
MaybeError File::sync() { return {}; }
MaybeError File::close() { return {}; }
OpenResult openFile(const std::string&, OpenMode, unsigned) { return {}; }
ReadAllResult readWholeFile(const std::string&) { return {}; }
bool makeDirectories(const std::string&, unsigned) { return true; }
void removeAll(const std::string&) {}
void removeFile(const std::string&) {}
MaybeError replaceFile(const std::string&, const std::string&) { return {}; }
std::string joinPath(const std::string& f, const std::string& n) { return f + "/" + n; }
bool startProcess(const std::string&) { return false; }
void sleepMilliseconds(int ms) { usleep(ms * 1000); }
void exitProcess(int status) { _exit(status); }
void exitOnTerminationRequest(int) {}
char32_t toUpperSimple(char32_t c) { return c; }
std::string environment(const char*) { return ""; }
Sha256::Sha256() : state_(nullptr) {}
Sha256::~Sha256() {}
void Sha256::update(const void*, std::size_t) {}
std::array<std::uint8_t, 32> Sha256::finish() { return {}; }
}  // namespace sys

// The Windows side of the file helpers.
#include <windows.h>
#include <bcrypt.h>

#include "support/files.h"
#include "support/win_support.h"

namespace testing_support {

// An exclusive open fails while any handle to the file is open.
bool isHeldOpen(const std::string& path) {
  // Share mode 0 asks for exclusive access, so the open succeeds only when no other handle is
  // open.
  HANDLE probe = CreateFileW(winsupport::wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    // Closed at once, so the probe itself never holds the file.
    CloseHandle(probe);
    return false;
  }
  // Only a sharing violation means held; a missing or otherwise unopenable file is reported as not
  // held.
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

std::string sha256Digest(const std::string& bytes) {
  std::string digest(32, '\0');
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), static_cast<ULONG>(bytes.size()), 0);
    BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), 32, 0);
  }
  // Each handle is released only if it was made, the hash before its provider.
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  return digest;
}

}  // namespace testing_support

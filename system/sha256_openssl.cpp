// SHA-256 on Linux, from OpenSSL's libcrypto.
#include "system/system.h"

#include <openssl/evp.h>

namespace sys {

namespace {

EVP_MD_CTX* context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

}  // namespace

Sha256::Sha256() : state_(EVP_MD_CTX_new()) {
  if (state_ && EVP_DigestInit_ex(context(state_), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context(state_));
    state_ = nullptr;
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context(state_)); }

void Sha256::update(const void* data, std::size_t size) {
  if (state_ && size > 0) EVP_DigestUpdate(context(state_), data, size);
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  if (!state_) return digest;  // set-up failed (out of memory): all zeros
  unsigned int length = 0;
  EVP_DigestFinal_ex(context(state_), digest.data(), &length);
  // Ready for a new stream.
  EVP_DigestInit_ex(context(state_), EVP_sha256(), nullptr);
  return digest;
}

}  // namespace sys

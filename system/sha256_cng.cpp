// SHA-256 on Windows, from CNG (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "system/system.h"

namespace sys {

namespace {

// The algorithm provider and the running hash; closed with the object.
struct HashState {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  // Makes a fresh hash object on the open provider, letting CNG allocate its memory; an NTSTATUS
  // of zero or above counts as success.
  bool start() {
    return BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  }
  // The hash is destroyed before the provider it was made from is closed.
  ~HashState() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

HashState* state(void* pointer) { return static_cast<HashState*>(pointer); }

}  // namespace

Sha256::Sha256() : state_(new HashState) {
  HashState* s = state(state_);
  // Either failure leaves state_ null, which update then skips and finish answers with zeros.
  if (BCryptOpenAlgorithmProvider(&s->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 || !s->start()) {
    delete s;
    state_ = nullptr;
  }
}

Sha256::~Sha256() { delete state(state_); }

void Sha256::update(const void* data, std::size_t size) {
  if (!state_) return;
  const auto* next = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // BCryptHashData takes a ULONG length, so input goes in pieces of at most 2^30 bytes: 3 GiB
    // passes as three calls.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    BCryptHashData(state(state_)->hash, const_cast<PUCHAR>(next), chunk, 0);
    next += chunk;
    size -= chunk;
  }
}

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> digest{};
  HashState* s = state(state_);
  if (!s) return digest;  // set-up failed: all zeros
  BCryptFinishHash(s->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  // Ready for a new stream.
  BCryptDestroyHash(s->hash);
  // A finished CNG hash takes no more data, so a new one replaces it for the next stream.
  s->hash = nullptr;
  s->start();
  return digest;
}

}  // namespace sys

#include "engine/sha256.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace {
// A digest that cannot be computed leaves nothing sound to go on: the
// quarantine would keep bytes it cannot vouch for.
[[noreturn]] void DigestUnavailable() { std::abort(); }
}  // namespace

#ifdef _WIN32
namespace {
// The provider is opened once and kept for the process.
BCRYPT_ALG_HANDLE Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) DigestUnavailable();
    return opened;
  }();
  return provider;
}
}  // namespace

Sha256::Sha256() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0) != 0) DigestUnavailable();
  state_ = hash;
}
Sha256::~Sha256() {
  if (state_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}
void Sha256::Update(const void* data, size_t size) {
  if (BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_),
                     static_cast<PUCHAR>(const_cast<void*>(data)), ULONG(size), 0) != 0)
    DigestUnavailable();
}
Sha256::Digest Sha256::Final() {
  Digest digest{};
  if (BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest.data(), ULONG(digest.size()), 0) != 0)
    DigestUnavailable();
  return digest;
}
#else
Sha256::Sha256() : state_(EVP_MD_CTX_new()) {
  if (!state_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr) != 1)
    DigestUnavailable();
}
Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }
void Sha256::Update(const void* data, size_t size) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) DigestUnavailable();
}
Sha256::Digest Sha256::Final() {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest.data(), &length) != 1 ||
      length != digest.size())
    DigestUnavailable();
  return digest;
}
#endif

std::string Sha256::Hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : digest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

#include "engine/sha256.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <dlfcn.h>
#include <openssl/evp.h>

#include <cstdio>
#endif

namespace {
// A digest that cannot be computed leaves nothing sound to go on: the
// quarantine would keep bytes it cannot vouch for.
[[noreturn]] void DigestUnavailable() { std::abort(); }
#ifndef _WIN32
// The library of the OpenSSL 3 interface this file is written against.
constexpr const char kCryptoLibrary[] = "libcrypto.so.3";
#endif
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
namespace {
// libcrypto is loaded when the first digest is taken, not with the program:
// its load binds some 3,000 imports, which every scan would pay at start-up
// while only cleaning and the quarantine take digests.
struct Crypto {
  EVP_MD_CTX* (*newContext)();
  void (*freeContext)(EVP_MD_CTX*);
  const EVP_MD* (*sha256)();
  int (*init)(EVP_MD_CTX*, const EVP_MD*, ENGINE*);
  int (*update)(EVP_MD_CTX*, const void*, size_t);
  int (*final)(EVP_MD_CTX*, unsigned char*, unsigned int*);
};

template <typename F>
void Resolve(void* library, const char* name, F* entry) {
  *entry = reinterpret_cast<F>(dlsym(library, name));
  if (!*entry) {
    std::fprintf(stderr, "heurscan: %s lacks %s\n", kCryptoLibrary, name);
    DigestUnavailable();
  }
}

const Crypto& Loaded() {
  static const Crypto crypto = [] {
    void* library = dlopen(kCryptoLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::fprintf(stderr, "heurscan: cannot load %s: %s\n", kCryptoLibrary, dlerror());
      DigestUnavailable();
    }
    Crypto c{};
    Resolve(library, "EVP_MD_CTX_new", &c.newContext);
    Resolve(library, "EVP_MD_CTX_free", &c.freeContext);
    Resolve(library, "EVP_sha256", &c.sha256);
    Resolve(library, "EVP_DigestInit_ex", &c.init);
    Resolve(library, "EVP_DigestUpdate", &c.update);
    Resolve(library, "EVP_DigestFinal_ex", &c.final);
    return c;  // the library stays loaded for the process
  }();
  return crypto;
}
}  // namespace

Sha256::Sha256() : state_(Loaded().newContext()) {
  if (!state_ || Loaded().init(static_cast<EVP_MD_CTX*>(state_), Loaded().sha256(), nullptr) != 1)
    DigestUnavailable();
}
Sha256::~Sha256() { Loaded().freeContext(static_cast<EVP_MD_CTX*>(state_)); }
void Sha256::Update(const void* data, size_t size) {
  if (Loaded().update(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) DigestUnavailable();
}
Sha256::Digest Sha256::Final() {
  Digest digest{};
  unsigned int length = 0;
  if (Loaded().final(static_cast<EVP_MD_CTX*>(state_), digest.data(), &length) != 1 ||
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

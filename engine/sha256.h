// SHA-256 of a byte stream: the name of a quarantine item and the digest its
// manifest entry keeps, so that a restored file can be shown to be the
// original. From OpenSSL's libcrypto (loaded when the first digest is
// taken), Windows' CNG there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, size_t size);
  // The digest of everything given; the object is spent afterwards.
  Digest Final();

  static std::string Hex(const Digest& digest);

 private:
  void* state_;
};

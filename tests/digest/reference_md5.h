// OpenSSL's MD5, the reference the module's own MD5 is compared with.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vxtest {

using Digest = std::array<uint8_t, 16>;

inline Digest ReferenceMd5(const void* data, size_t length) {
  Digest out{};
  unsigned int written = 0;
  // EVP_Digest returns 0 on failure, for instance where the OpenSSL setup disables MD5. Throwing
  // fails the running test, so no comparison is made against the zeroed array.
  if (!EVP_Digest(data, length, out.data(), &written, EVP_md5(), nullptr) || written != 16) {
    throw std::runtime_error("EVP_Digest failed");
  }
  return out;
}
// The view carries its own length, so text with embedded zero bytes is digested in full.
inline Digest ReferenceMd5(std::string_view text) { return ReferenceMd5(text.data(), text.size()); }

inline std::string HexOf(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    // The high nibble comes first, so 0xd4 becomes "d4", the order in which digests are usually
    // printed.
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}
inline std::string HexOf(const Digest& d) { return HexOf(d.data(), d.size()); }

}  // namespace vxtest

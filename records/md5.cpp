// The Md5Hasher of the import digest check.
#include "records/md5.h"

int32_t Md5Hasher::Bind(FileWrapObject* fileObject) {
  if (fileObject == nullptr) return 0;
  object = fileObject;
  return 1;
}

int32_t Md5Hasher::DigestOfBuffer(const void* data, uint32_t length,
                                  uint8_t digest[kMd5DigestSize]) const {
  if (data == nullptr || digest == nullptr) return 0;
  Md5(static_cast<const uint8_t*>(data), length, digest);
  return 1;
}

int32_t Md5Hasher::Unbind() {
  object = nullptr;
  return 1;
}

// The RFC 1321 test suite, checked while the module is compiled: the same
// code computes the digest tables at compile time and the digests at scan
// time.
namespace {

constexpr bool DigestIs(const char* text, const char* hex) {
  uint8_t bytes[100] = {};
  uint32_t length = 0;
  while (text[length] != 0) {
    bytes[length] = static_cast<uint8_t>(text[length]);
    ++length;
  }
  uint8_t digest[kMd5DigestSize] = {};
  Md5(bytes, length, digest);
  const char* digits = "0123456789abcdef";
  for (uint32_t i = 0; i < kMd5DigestSize; ++i) {
    if (hex[2 * i] != digits[digest[i] >> 4] || hex[2 * i + 1] != digits[digest[i] & 15]) {
      return false;
    }
  }
  return hex[32] == 0;
}

static_assert(DigestIs("", "d41d8cd98f00b204e9800998ecf8427e"));
static_assert(DigestIs("abc", "900150983cd24fb0d6963f7d28e17f72"));
static_assert(DigestIs("12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                       "57edf4a22be3c955ac49da2e2107b67a"));

}  // namespace

// MD5 as RFC 1321 defines it, streaming and one-shot, and the Md5Hasher that
// the import digest check binds to the file-wrap object of its call.
//
// The digest functions are constexpr, so that tables of digests can be
// computed and checked while the module is compiled; the same code runs at
// scan time. Words are assembled from bytes by frame's little-endian loads,
// so nothing depends on the alignment or the byte order of the caller's
// buffer.
#pragma once

#include <bit>
#include <cstdint>

#include "frame/file_wrap.h"
#include "frame/le.h"

inline constexpr uint32_t kMd5DigestSize = 16;
inline constexpr uint32_t kMd5BlockSize = 64;

struct Md5Context {
  uint32_t state[4];
  uint64_t byteCount;            // bytes taken so far; the block holds byteCount % 64
  uint8_t block[kMd5BlockSize];  // the partial block not yet transformed
};

namespace md5_detail {

// The four auxiliary functions of RFC 1321, section 3.4, in the forms that
// need one operation less than the textbook ones (F and G as selections).
constexpr uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
constexpr uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
constexpr uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
constexpr uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + f(b, c, d) + word + constant) <<< s). All sums
// wrap modulo 2^32, as the RFC defines them; the operands are unsigned.
#define VX_MD5_STEP(f, a, b, c, d, word, constant, s)                      \
  a = b + std::rotl(static_cast<uint32_t>(a + f(b, c, d) + (word) + (constant)), s)

// Transforms one 64-byte block into the state.
constexpr void Transform(uint32_t state[4], const uint8_t* block) {
  uint32_t x[16] = {};
  for (int i = 0; i < 16; ++i) x[i] = LoadU32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1.
  VX_MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478u, 7);
  VX_MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756u, 12);
  VX_MD5_STEP(F, c, d, a, b, x[2], 0x242070dbu, 17);
  VX_MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceeeu, 22);
  VX_MD5_STEP(F, a, b, c, d, x[4], 0xf57c0fafu, 7);
  VX_MD5_STEP(F, d, a, b, c, x[5], 0x4787c62au, 12);
  VX_MD5_STEP(F, c, d, a, b, x[6], 0xa8304613u, 17);
  VX_MD5_STEP(F, b, c, d, a, x[7], 0xfd469501u, 22);
  VX_MD5_STEP(F, a, b, c, d, x[8], 0x698098d8u, 7);
  VX_MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7afu, 12);
  VX_MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1u, 17);
  VX_MD5_STEP(F, b, c, d, a, x[11], 0x895cd7beu, 22);
  VX_MD5_STEP(F, a, b, c, d, x[12], 0x6b901122u, 7);
  VX_MD5_STEP(F, d, a, b, c, x[13], 0xfd987193u, 12);
  VX_MD5_STEP(F, c, d, a, b, x[14], 0xa679438eu, 17);
  VX_MD5_STEP(F, b, c, d, a, x[15], 0x49b40821u, 22);

  // Round 2.
  VX_MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562u, 5);
  VX_MD5_STEP(G, d, a, b, c, x[6], 0xc040b340u, 9);
  VX_MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51u, 14);
  VX_MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aau, 20);
  VX_MD5_STEP(G, a, b, c, d, x[5], 0xd62f105du, 5);
  VX_MD5_STEP(G, d, a, b, c, x[10], 0x02441453u, 9);
  VX_MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681u, 14);
  VX_MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8u, 20);
  VX_MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6u, 5);
  VX_MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6u, 9);
  VX_MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87u, 14);
  VX_MD5_STEP(G, b, c, d, a, x[8], 0x455a14edu, 20);
  VX_MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905u, 5);
  VX_MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8u, 9);
  VX_MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9u, 14);
  VX_MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8au, 20);

  // Round 3.
  VX_MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942u, 4);
  VX_MD5_STEP(H, d, a, b, c, x[8], 0x8771f681u, 11);
  VX_MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122u, 16);
  VX_MD5_STEP(H, b, c, d, a, x[14], 0xfde5380cu, 23);
  VX_MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44u, 4);
  VX_MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9u, 11);
  VX_MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60u, 16);
  VX_MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70u, 23);
  VX_MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6u, 4);
  VX_MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fau, 11);
  VX_MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085u, 16);
  VX_MD5_STEP(H, b, c, d, a, x[6], 0x04881d05u, 23);
  VX_MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039u, 4);
  VX_MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5u, 11);
  VX_MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8u, 16);
  VX_MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665u, 23);

  // Round 4.
  VX_MD5_STEP(I, a, b, c, d, x[0], 0xf4292244u, 6);
  VX_MD5_STEP(I, d, a, b, c, x[7], 0x432aff97u, 10);
  VX_MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7u, 15);
  VX_MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039u, 21);
  VX_MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3u, 6);
  VX_MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92u, 10);
  VX_MD5_STEP(I, c, d, a, b, x[10], 0xffeff47du, 15);
  VX_MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1u, 21);
  VX_MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4fu, 6);
  VX_MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0u, 10);
  VX_MD5_STEP(I, c, d, a, b, x[6], 0xa3014314u, 15);
  VX_MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1u, 21);
  VX_MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82u, 6);
  VX_MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235u, 10);
  VX_MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bbu, 15);
  VX_MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391u, 21);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

#undef VX_MD5_STEP

}  // namespace md5_detail

constexpr void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301u;
  context->state[1] = 0xefcdab89u;
  context->state[2] = 0x98badcfeu;
  context->state[3] = 0x10325476u;
  context->byteCount = 0;
  for (uint8_t& b : context->block) b = 0;
}

// Takes length more bytes of the message. Whole blocks are transformed
// straight from data; only a partial block is copied.
constexpr void Md5Update(Md5Context* context, const uint8_t* data, uint32_t length) {
  uint32_t held = static_cast<uint32_t>(context->byteCount % kMd5BlockSize);
  context->byteCount += length;
  uint32_t used = 0;
  if (held != 0) {
    uint32_t room = kMd5BlockSize - held;
    uint32_t take = length < room ? length : room;
    for (uint32_t i = 0; i < take; ++i) context->block[held + i] = data[i];
    used = take;
    if (held + take < kMd5BlockSize) return;
    md5_detail::Transform(context->state, context->block);
  }
  for (; length - used >= kMd5BlockSize; used += kMd5BlockSize) {
    md5_detail::Transform(context->state, data + used);
  }
  for (uint32_t i = 0; used + i < length; ++i) context->block[i] = data[used + i];
}

// Pads the message (a 1 bit, zeros, the bit length modulo 2^64 as a
// little-endian 64-bit word), writes the 16 digest bytes in the order RFC
// 1321 emits them, and leaves the context to be initialised again.
constexpr void Md5Final(Md5Context* context, uint8_t digest[kMd5DigestSize]) {
  uint64_t bitCount = context->byteCount * 8;  // unsigned: wraps modulo 2^64
  uint32_t held = static_cast<uint32_t>(context->byteCount % kMd5BlockSize);
  context->block[held++] = 0x80;
  if (held > kMd5BlockSize - 8) {
    while (held < kMd5BlockSize) context->block[held++] = 0;
    md5_detail::Transform(context->state, context->block);
    held = 0;
  }
  while (held < kMd5BlockSize - 8) context->block[held++] = 0;
  StoreU64(context->block + 56, bitCount);
  md5_detail::Transform(context->state, context->block);
  for (int i = 0; i < 4; ++i) StoreU32(digest + 4 * i, context->state[i]);
}

// The digest of one buffer.
constexpr void Md5(const uint8_t* data, uint32_t length, uint8_t digest[kMd5DigestSize]) {
  Md5Context context = {};
  Md5Init(&context);
  Md5Update(&context, data, length);
  Md5Final(&context, digest);
}

// The digest object of the import digest check. It is bound to the call's
// file-wrap object for the length of one call; here it only digests memory.
struct Md5Hasher {
  FileWrapObject* object;

  // 0 for a null object; otherwise stores it and answers 1.
  [[nodiscard]] int32_t Bind(FileWrapObject* fileObject);
  // 0 when data or digest is null; otherwise writes the MD5 digest of the
  // length bytes at data and answers 1.
  [[nodiscard]] int32_t DigestOfBuffer(const void* data, uint32_t length,
                                       uint8_t digest[kMd5DigestSize]) const;
  // Clears the binding. Always 1.
  int32_t Unbind();
};

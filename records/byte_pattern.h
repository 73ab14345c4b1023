// Byte patterns with wildcards, written as text and turned into masks at
// compile time, and the one matcher that evaluates them over a buffer.
//
// Notation, one token per byte, separated by spaces:
//   8B     the byte 0x8B
//   ??     any byte
//   4?     any byte whose high nibble is 4 (a "?" stands for a nibble)
//   &50    any byte with the bits 0x50 set
// A pattern may also start at an offset other than 0 (its first bytes are
// then simply "??"), so that the rules that name single positions of a
// buffer read as one row each.
#pragma once

#include <cstdint>

#include "frame/le.h"

struct BytePattern {
  static constexpr uint32_t kCapacity = 32;
  uint8_t value[kCapacity] = {};
  uint8_t mask[kCapacity] = {};
  uint32_t length = 0;
};

namespace byte_pattern_detail {

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Not constexpr: reaching it while a pattern is built at compile time stops
// the build at the malformed pattern.
inline void MalformedPattern(const char*) {}

// A "?" nibble contributes nothing to value or mask.
constexpr void Nibble(char c, int shift, uint8_t& value, uint8_t& mask) {
  if (c == '?') return;
  const int digit = HexDigit(c);
  if (digit < 0) MalformedPattern("bad pattern digit");
  value = static_cast<uint8_t>(value | (digit << shift));
  mask = static_cast<uint8_t>(mask | (0xF << shift));
}

}  // namespace byte_pattern_detail

consteval BytePattern Pattern(const char* text) {
  using namespace byte_pattern_detail;
  BytePattern p;
  for (const char* c = text; *c;) {
    if (*c == ' ') {
      ++c;
      continue;
    }
    if (p.length == BytePattern::kCapacity) MalformedPattern("pattern too long");
    uint8_t value = 0, mask = 0;
    const bool bitsSet = *c == '&';
    if (bitsSet) ++c;
    if (!c[0] || !c[1] || (c[2] && c[2] != ' ')) MalformedPattern("a byte is two characters");
    Nibble(c[0], 4, value, mask);
    Nibble(c[1], 0, value, mask);
    if (bitsSet) {
      if (mask != 0xFF) MalformedPattern("&XX takes two digits");
      mask = value;
    }
    p.value[p.length] = value;
    p.mask[p.length] = mask;
    ++p.length;
    c += 2;
  }
  return p;
}

// True when the pattern lies wholly inside the view at `at` and every byte
// agrees under its mask. A pattern that would reach past the view's end
// never matches.
[[nodiscard]] inline bool MatchesAt(ByteView bytes, uint32_t at, const BytePattern& pattern) {
  if (!bytes.Has(at, pattern.length)) return false;
  for (uint32_t i = 0; i < pattern.length; ++i) {
    if ((bytes.data[at + i] & pattern.mask[i]) != pattern.value[i]) return false;
  }
  return true;
}

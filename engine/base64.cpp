/*
 * Encodes byte strings as padded base64 and decodes them strictly, both through the one digit
 * table.
 */
#include "engine/base64.h"

#include <cstdint>

namespace {
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int DigitValue(char c) {
  // Stopping at 64 keeps the terminating NUL from matching as a digit.
  for (int v = 0; v < 64; ++v)
    if (kDigits[v] == c) return v;
  return -1;
}
}  // namespace

std::string Base64(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the uint8_t casts, a negative char would sign-extend over its neighbours' bits.
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                 uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  if (size_t rest = bytes.size() - i; rest) {
    // One byte left, "M" (0x4D), gives digits 19 and 16: "TQ==".
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> FromBase64(const std::string& text) {
  if (text.size() % 4) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t v = 0;
    int padding = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding only at the end of the last group, at most two.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        ++padding;
        // Padding still shifts, so the bytes stay at fixed positions: "TQ==" makes v 0x4D0000.
        v <<= 6;
        continue;
      }
      int d = DigitValue(c);
      // Also refuses a digit after padding, as in "TQ=A".
      if (d < 0 || padding) return std::nullopt;
      v = v << 6 | uint32_t(d);
    }
    out += char(v >> 16);
    if (padding < 2) out += char((v >> 8) & 0xFF);
    if (padding < 1) out += char(v & 0xFF);
  }
  return out;
}

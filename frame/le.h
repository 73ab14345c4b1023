// The one little-endian reader of the module. Every byte taken from a file or
// a buffer of untrusted content is read through a ByteView, whose checks use
// the overflow-safe form `off > size || len > size - off`. The raw Load/Store
// helpers are for fixed-size structures whose bounds are proven by their type;
// they are constexpr, so that tables computed while the module is compiled
// (the MD5 digests of records/) use the same loads as the scan.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
constexpr uint64_t LoadU64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadU32(p)) | (static_cast<uint64_t>(LoadU32(p + 4)) << 32);
}
constexpr void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void StoreU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
constexpr void StoreU64(uint8_t* p, uint64_t v) {
  StoreU32(p, static_cast<uint32_t>(v));
  StoreU32(p + 4, static_cast<uint32_t>(v >> 32));
}

struct ByteView {
  const uint8_t* data = nullptr;
  uint32_t size = 0;

  ByteView() = default;
  ByteView(const void* bytes, uint32_t length)
      : data(static_cast<const uint8_t*>(bytes)), size(bytes ? length : 0) {}

  [[nodiscard]] bool Has(uint32_t offset, uint32_t length) const {
    return !(offset > size || length > size - offset);
  }

  // Checked reads: false, and the output untouched, when out of range.
  [[nodiscard]] bool GetU8(uint32_t offset, uint8_t* out) const {
    if (!Has(offset, 1)) return false;
    *out = data[offset];
    return true;
  }
  [[nodiscard]] bool GetU16(uint32_t offset, uint16_t* out) const {
    if (!Has(offset, 2)) return false;
    *out = LoadU16(data + offset);
    return true;
  }
  [[nodiscard]] bool GetU32(uint32_t offset, uint32_t* out) const {
    if (!Has(offset, 4)) return false;
    *out = LoadU32(data + offset);
    return true;
  }
  [[nodiscard]] bool GetU64(uint32_t offset, uint64_t* out) const {
    if (!Has(offset, 8)) return false;
    *out = LoadU64(data + offset);
    return true;
  }
  [[nodiscard]] bool GetBytes(uint32_t offset, void* out, uint32_t length) const {
    if (!Has(offset, length)) return false;
    if (length) std::memcpy(out, data + offset, length);
    return true;
  }

  // Reads that answer 0 for bytes the view does not hold, for buffers that the
  // rules treat as zero-filled beyond what was read.
  uint8_t U8(uint32_t offset) const { return Has(offset, 1) ? data[offset] : 0; }
  uint16_t U16(uint32_t offset) const { return Has(offset, 2) ? LoadU16(data + offset) : 0; }
  uint32_t U32(uint32_t offset) const { return Has(offset, 4) ? LoadU32(data + offset) : 0; }
  uint64_t U64(uint32_t offset) const { return Has(offset, 8) ? LoadU64(data + offset) : 0; }

  // True when the bytes at offset equal the pattern (false when out of range).
  [[nodiscard]] bool Equals(uint32_t offset, const void* pattern, uint32_t length) const {
    return Has(offset, length) && (length == 0 || std::memcmp(data + offset, pattern, length) == 0);
  }
};

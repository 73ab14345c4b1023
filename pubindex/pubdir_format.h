// The layout of "pubdir.inx", shared by the module's loader and the host
// tool's writer, so that both agree on the vendor text and on the encoding.
//
//   offset 0    60 bytes  header, plain: "DSIX", 1, 1, 50 bytes vendor text,
//                         u32 checksum
//   offset 60   44 bytes  count block (11 u32), encoded
//   offset 104  T bytes   string tables 1, 2, 3 back to back, encoded
//   then        entry data: N1 x 20, N2 x 20, N3 x 12 bytes, encoded
//
// The checksum is the 32-bit wrapping sum of every stored (still encoded)
// byte behind the header.
#pragma once

#include <cstdint>

namespace pubdir {

inline constexpr char kMagic[4] = {'D', 'S', 'I', 'X'};
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 1;

inline constexpr uint32_t kHeaderSize = 60;
inline constexpr uint32_t kMagicOffset = 0;
inline constexpr uint32_t kVersionOffset = 4;
inline constexpr uint32_t kVendorOffset = 6;
inline constexpr uint32_t kVendorFieldSize = 50;
inline constexpr uint32_t kChecksumOffset = 56;

// The built-in vendor text. Only its 28 characters are compared; the rest of
// the 50-byte field is free.
inline constexpr char kVendorText[] = "Voridev Publisher Index 0001";
inline constexpr uint32_t kVendorTextLength = 28;
static_assert(sizeof(kVendorText) == kVendorTextLength + 1);
static_assert(kVendorOffset + kVendorFieldSize == kChecksumOffset);

// Count block words.
inline constexpr uint32_t kCountBlockSize = 44;
inline constexpr uint32_t kCountWords = 11;
inline constexpr uint32_t kWordPublisherCount = 0;    // N1
inline constexpr uint32_t kWordExclusionCount = 1;    // N3
inline constexpr uint32_t kWordCertificateCount = 2;  // N2
inline constexpr uint32_t kWordTable1Strings = 3;
inline constexpr uint32_t kWordTable1Size = 4;
inline constexpr uint32_t kWordTable2Strings = 5;
inline constexpr uint32_t kWordTable2Size = 6;
inline constexpr uint32_t kWordTable3Strings = 7;
inline constexpr uint32_t kWordTable3Size = 8;
inline constexpr uint32_t kWordReserved1 = 9;  // not used, but summed
inline constexpr uint32_t kWordReserved2 = 10;
static_assert(kCountWords * 4 == kCountBlockSize);

inline constexpr uint32_t kStringDataOffset = kHeaderSize + kCountBlockSize;  // 104

// Entry records: PublisherEntry and CertificateEntry take five u32 (first
// string, second string, verdict, name, a word the module ignores);
// ExclusionEntry takes three (first string, second string, ignored word).
inline constexpr uint32_t kReportingEntrySize = 20;
inline constexpr uint32_t kExclusionEntrySize = 12;

// Every byte behind the header is stored rotated left by kRotation bits; the
// loader rotates it right by the same amount.
inline constexpr unsigned kRotation = 3;
static_assert(kRotation > 0 && kRotation < 8);

inline constexpr uint8_t EncodeByte(uint8_t plain) {
  return static_cast<uint8_t>((plain << kRotation) | (plain >> (8 - kRotation)));
}
inline constexpr uint8_t DecodeByte(uint8_t stored) {
  return static_cast<uint8_t>((stored >> kRotation) | (stored << (8 - kRotation)));
}
static_assert(DecodeByte(EncodeByte(0xA5)) == 0xA5 && EncodeByte(0x01) == 0x08);

// Detection names longer than this are never reported; the engine's name
// buffer holds 49 bytes.
inline constexpr uint32_t kMaxReportedNameLength = 48;

}  // namespace pubdir
